#include <gtest/gtest.h>

#include "core/module.h"

int main(int argc, char** argv) {
    // The module object lives in the static library; keep it linked so objects can lock it.
    (void)_AtlModule.GetLockCount();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
