// The Keeper tail over bytes: the last digit + B0 0D 0A, and the number before it read backwards.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "readers/keeper_tail.h"

namespace {

// Checks the search for the Keeper tail and the number readers against TailAt, which restates the
// tail rule byte by byte. A position is that of the B0 byte, so a match needs a digit before it
// and two bytes after it. The search is tried with several lower bounds before the parse is
// compared with its result.
bool TailAt(const uint8_t* b, size_t count, size_t p) {
    return p >= 1 && p + 2 < count && b[p] == 0xB0 && b[p + 1] == 0x0D && b[p + 2] == 0x0A &&
           b[p - 1] >= '0' && b[p - 1] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t lowest : {size_t(0), size_t(1), size_t(5)}) {
        const ptrdiff_t p = nimbrax::FindDegreeTail(data, size, lowest);
        const size_t from = lowest < 1 ? 1 : lowest;
        if (p >= 0) {
            FUZZ_CHECK(size_t(p) >= from && TailAt(data, size, size_t(p)));
            // The search must give the last tail, so none may follow the one found.
            for (size_t q = size_t(p) + 1; q < size; ++q) FUZZ_CHECK(!TailAt(data, size, q));
        } else {
            FUZZ_CHECK(p == -1);
            for (size_t q = from; q < size; ++q) FUZZ_CHECK(!TailAt(data, size, q));
        }
    }

    double value = 12345.0;
    const ptrdiff_t p = nimbrax::FindDegreeTail(data, size, 1);
    const bool found = nimbrax::ParseDegreeTail(&value, data, size);
    FUZZ_CHECK(found == (p >= 0));
    if (found) {
        FUZZ_CHECK(!std::isnan(value));
        // The position doubles as a length: in "12" B0 0D 0A it is 2, which leaves just the
        // digits.
        FUZZ_CHECK(value == nimbrax::ParseNumberBackward(data, size_t(p)));
    } else {
        FUZZ_CHECK(value == 12345.0);
    }

    bool open = false;
    const double whole = nimbrax::ParseNumberBackwardEx(data, size, &open);
    FUZZ_CHECK(!std::isnan(whole));
    const bool endsInDigit = size > 0 && data[size - 1] >= '0' && data[size - 1] <= '9';
    FUZZ_CHECK(endsInDigit || whole == nimbrax::kKeeperNoValue);
    (void)nimbrax::DigitsToNumber(data, size);
    return 0;
}
