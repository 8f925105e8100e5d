#include <gtest/gtest.h>

#include "e2e.h"

TEST(Registration, Placeholder) { EXPECT_TRUE(e2e::KeyExists(HKEY_CLASSES_ROOT, L"Nimbrax.QVGPIWMRNativeMgr")); }
