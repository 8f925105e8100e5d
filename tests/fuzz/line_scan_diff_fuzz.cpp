// The tail reader against the forward reader: for the same bytes (each byte-order mark in front
// of the input) the line scans must give what the forward reader gives: the count of line breaks
// under any limit, the first and the last non-blank line, the encoding; with small blocks, small
// whole-file reads and the rules asked in several orders, so that every block edge is crossed and
// every answer from memory is checked. Input: a control byte (block size, order), a byte of
// limits and whole-file size, then the data.
#include <algorithm>
#include <climits>
#include <string>

#include "fuzz_support.h"
#include "readers/line_scan.h"
#include "readers/text_file_reader.h"

namespace {

struct Reference {
    TextEncoding encoding;
    int breaks;
    std::wstring first, last;
};

Reference Forward(const std::string& bytes) {
    CTextFileReader counter(bytes.data(), bytes.size()), first(bytes.data(), bytes.size()),
        last(bytes.data(), bytes.size());
    return {counter.Encoding(), CountLineBreaks(counter), FirstNonBlankLine(first), LastNonBlankLine(last)};
}

enum Op { Count1, Count2, CountAll, First, Last };
const Op kOrders[4][5] = {
    {Count1, Last, First, Count2, CountAll},
    {Last, Count2, First, Count1, CountAll},
    {First, Last, CountAll, Count1, Count2},
    {CountAll, Count1, First, Last, Count2},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t block = 4 + data[0] % 64;
    const Op* order = kOrders[data[0] / 64];
    const uint8_t control = data[1];
    const int limit1 = control & 7, limit2 = (control >> 3) & 7;
    data += 2;
    size -= 2;
    for (const auto& mark : fuzz::kMarks) {
        const std::string bytes = fuzz::WithMark(mark, data, size);
        const size_t wholeFiles[4] = {0, block, bytes.size() / 2, nimbrax::LineScan::kWholeFile};
        const size_t wholeFile = wholeFiles[control >> 6];
        const Reference ref = Forward(bytes);
        FUZZ_CHECK(ref.breaks >= 0);

        nimbrax::MemoryBytes source(bytes.data(), bytes.size());
        nimbrax::LineScan scan(source, block, wholeFile);
        FUZZ_CHECK(!scan.Failed());
        FUZZ_CHECK(scan.Encoding() == ref.encoding);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from memory
            for (int i = 0; i < 5; ++i) {
                switch (order[i]) {
                    case Count1: FUZZ_CHECK(scan.CountLineBreaks(limit1) == std::min(ref.breaks, limit1)); break;
                    case Count2: FUZZ_CHECK(scan.CountLineBreaks(limit2) == std::min(ref.breaks, limit2)); break;
                    case CountAll: FUZZ_CHECK(scan.CountLineBreaks(INT_MAX) == ref.breaks); break;
                    case First: FUZZ_CHECK(scan.FirstNonBlankLine() == ref.first); break;
                    case Last: FUZZ_CHECK(scan.LastNonBlankLine() == ref.last); break;
                }
            }
        }
    }
    return 0;
}
