#include "managers/keeper_manager.h"

#include "core/module.h"

int CKeeperMgr5::TranslateByte(unsigned char* bytes, int count) {
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) {
        switch (bytes[i]) {
            case 0xC3: bytes[i] = 0xB0; break;
            case 0xCF: bytes[i] = 0x0D; break;
            case 0xD0: bytes[i] = 0x0A; break;
            default: break;
        }
    }
    return count;
}

HRESULT CreateKeeperMgr5Instance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CKeeperMgr5>(outer, riid, ppv);
}
