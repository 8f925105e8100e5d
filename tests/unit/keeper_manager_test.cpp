// The Keeper manager's parts that no COM client can reach (its creation always fails): the byte
// translation and the interfaces of an object made directly; and the creation of both this class
// and the empty station coclass when memory runs out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "classlib/util.h"
#include "core/module.h"
#include "managers/empty_station.h"
#include "managers/keeper_manager.h"

namespace {
bool g_failNew = false;
}

// Every allocation of this program fails while g_failNew is set.
void* operator new(size_t n) {
    if (g_failNew) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(KeeperManager, TranslateByte) {
    const struct {
        std::string bytes;
        int count;
        std::string expected;
        int result;
    } cases[] = {
        {"\xC3\xCF\xD0\x41", 4, "\xB0\x0D\x0A\x41", 4},
        {"21.5\xC3\xCF\xD0", 7, "21.5\xB0\r\n", 7},
        // Only the first `count` bytes.
        {"\xC3\xC3\xC3", 2, "\xB0\xB0\xC3", 2},
        // Neighbours and the translated bytes themselves stay.
        {std::string("\xC2\xC4\xCE\xD1\xB0\x0D\x0A\x00\xFF", 9), 9,
         std::string("\xC2\xC4\xCE\xD1\xB0\x0D\x0A\x00\xFF", 9), 9},
        {"\xC3\xCF", 0, "\xC3\xCF", 0},
        {"\xC3\xCF", -1, "\xC3\xCF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        std::string bytes = c.bytes;
        EXPECT_EQ(CKeeperMgr5::TranslateByte(reinterpret_cast<unsigned char*>(&bytes[0]), c.count),
                  c.result);
        EXPECT_EQ(bytes, c.expected);
    }
}

// Made directly, since no creation hands one out.
TEST(KeeperManager, InterfacesOfAnObjectMadeDirectly) {
    LONG locks = cl::CurrentModule()->GetLockCount();
    auto* keeper = new CKeeperMgr5();
    cl::ComPtr<IUnknown> unk;
    ASSERT_EQ(keeper->InternalQueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
              S_OK);
    cl::ComPtr<IKeeperMgr5> own;
    cl::ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    cl::ComPtr<IQVGPIMgrInPlugin> plugin;
    cl::ComPtr<IQVGPIMgrAddInfoInPlugin> addInfo;
    ASSERT_EQ(unk.As(own), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(own.Get()), unk.Get());
    EXPECT_EQ(unk.As(shm), S_OK);
    EXPECT_EQ(unk.As(plugin), S_OK);
    EXPECT_EQ(unk.As(addInfo), S_OK);
    cl::ComPtr<IUnknown> back;
    ASSERT_EQ(addInfo.As(back), S_OK);
    EXPECT_EQ(back.Get(), unk.Get());
    // No marshaler is aggregated before the construction refuses, so IMarshal is not there.
    cl::ComPtr<IMarshal> marshal;
    cl::ComPtr<IQVGPIWSMgr> other;
    cl::ComPtr<IDispatch> disp;
    EXPECT_EQ(unk.As(marshal), E_NOINTERFACE);
    EXPECT_EQ(unk.As(other), E_NOINTERFACE);
    EXPECT_EQ(unk.As(disp), E_NOINTERFACE);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks + 1);
    unk.Reset(); own.Reset(); shm.Reset(); plugin.Reset(); addInfo.Reset(); back.Reset();
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
}

TEST(Creation, OutOfMemory) {
    const struct {
        const char* name;
        HRESULT (*create)(IUnknown*, REFIID, void**);
    } cases[] = {
        {"KeeperMgr5", &CreateKeeperMgr5Instance},
        {"CQVGPIWSTgr", &CreateCQVGPIWSTgrInstance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LONG locks = cl::CurrentModule()->GetLockCount();
        void* p = reinterpret_cast<void*>(1);
        g_failNew = true;
        HRESULT hr = c.create(nullptr, IID_IUnknown, &p);
        g_failNew = false;
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
    }
    // With memory: the Keeper manager refuses and is gone again, the empty station coclass is
    // made.
    LONG locks = cl::CurrentModule()->GetLockCount();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateKeeperMgr5Instance(nullptr, IID_IUnknown, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
    cl::ComPtr<IUnknown> unk;
    EXPECT_EQ(CreateCQVGPIWSTgrInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
              S_OK);
}

}  // namespace
