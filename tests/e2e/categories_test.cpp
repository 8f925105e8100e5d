// The module's own category routines (no operation of the plugin calls them).
#include <gtest/gtest.h>

#include "core/module.h"
#include "e2e.h"

namespace {

// The GUID is spelled out because registry keys hold it as text. It has to name the same category
// as CATID_GPIProviders, or the key checks below would look at another key.
const wchar_t kCategoryKey[] = L"Component Categories\\{B8217C69-A75B-4D6C-B650-616598564588}";

TEST(Categories, TableHoldsOneEntryAndAnEnd) {
    const GPIProvidersCategory* t = GetGPIProvidersCategoryTable();
    // The null check must come first and be fatal, since the next line dereferences the pointer.
    ASSERT_NE(t[0].catid, nullptr);
    EXPECT_TRUE(IsEqualGUID(*t[0].catid, CATID_GPIProviders));
    EXPECT_STREQ(t[0].description, L"Brevmar-Ktr GPI Providers Category");
    EXPECT_EQ(t[1].catid, nullptr);
}

TEST(Categories, RegisterDescribesAndUnregisterRemovesOnlyAnUnusedCategory) {
    ASSERT_EQ(RegisterGPIProvidersCategory(), S_OK);
    std::wstring text;
    ASSERT_TRUE(e2e::ReadString(HKEY_CLASSES_ROOT, kCategoryKey, L"800", text));
    EXPECT_EQ(text, L"Brevmar-Ktr GPI Providers Category");

    // The registered managers still implement it: it stays.
    EXPECT_EQ(UnregisterGPIProvidersCategory(), S_OK);
    EXPECT_TRUE(e2e::KeyExists(HKEY_CLASSES_ROOT, kCategoryKey));

    // Takes the managers' registration away, so the second call finds no implementer and removes
    // the key. RegisterDll at the end restores it for later tests.
    ASSERT_HRESULT_SUCCEEDED(e2e::UnregisterDll());
    EXPECT_EQ(UnregisterGPIProvidersCategory(), S_OK);
    EXPECT_FALSE(e2e::KeyExists(HKEY_CLASSES_ROOT, kCategoryKey));
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
}

}  // namespace
