/*
 * Describes each supported station as one table row, so that the same tests can run over them all.
 * A row joins the COM identity and registry names with the polling rule and, where the station has
 * a single data file, a writer for it and sample files with the result expected from each column.
 * The writers place the wanted value in column 2, counted from 0, each in the separators of its
 * own format. Sample texts come from the demo files in the source tree or are spelled out in the
 * row.
 */
#include "station_variants.h"

#include <cstring>

#include "core/module.h"
#include "managers/wmr100_manager.h"
#include "managers/wmr200_manager.h"
#include "managers/wmr300_manager.h"
#include "station_manager_fixture.h"

namespace e2e {

// Widens byte by byte without a code page, so it suits ASCII text only. The pointer must not be
// null, as strlen reads it.
std::wstring Wide(const char* s) { return std::wstring(s, s + strlen(s)); }

// Returns the first `n` lines with their line ends, or the whole file if it has fewer. For
// "a\nb\nc" and n = 2, `at` moves from 0 to 2 to 4 and the result is "a\nb\n". A file that cannot
// be opened gives an empty text.
std::string FixtureLines(const wchar_t* name, size_t n) {
    std::string all = e2e::ReadFileBytes(e2e::SourceDir() + L"\\tools\\demo\\" + name);
    size_t at = 0;
    for (size_t i = 0; i < n && at < all.size(); ++i) {
        size_t lf = all.find('\n', at);
        // A last line without a line feed counts as a line; setting `at` to the size then ends the
        // loop.
        at = lf == std::string::npos ? all.size() : lf + 1;
    }
    return all.substr(0, at);
}

// Each station's data file with one record per value, the value in column 2.
// WeatherLink's downld02.txt: its three title lines, fixed-width columns, a blank before CR LF.
std::string DavisFile(const Records& values) {
    // The title lines are copied from the demo file, so they match a real export. In the records
    // below, the date is column 0 and the time column 1, which puts the value in column 2. An
    // empty `values` leaves just the titles.
    std::string s = FixtureLines(L"davis_downld02.txt", 3);
    for (const auto& v : values)
        s += " 5/09/14  17:10    " + v + "    9.9    9.9    96    SW    --- \r\n";
    return s;
}
// No WMR100 or WMR300 file is known: the layouts their column rules read.
std::string Wmr100File(const Records& values) {
    // A comma separates date and time here, so "05/09/14,17:10,9.9,96,NE,---" has 9.9 in column 2.
    // Values are inserted unchanged, so a text that is no number can be passed to test how it is
    // read.
    std::string s;
    for (const auto& v : values) s += "05/09/14,17:10," + v + ",96,NE,---\r\n";
    return s;
}
// The same fields as for the WMR100, but parted by single blanks. No title is added, so the file
// has exactly as many lines as there are values; this matters for a station whose polling rule
// looks at the number of lines.
std::string Wmr300File(const Records& values) {
    std::string s;
    for (const auto& v : values) s += "05/09/14 17:10 " + v + " 96 NE ---\r\n";
    return s;
}
// The EasyWeather export's title line, then records with a blank after each comma.
std::string EasyWeatherFile(const Records& values) {
    // Fields are told apart by blanks and lose their commas afterwards. "20, 31/12/2018, 9.9, 56"
    // splits into "20,", "31/12/2018," and "9.9,", so the blank after each comma is what puts the
    // value in column 2. Records end in a bare LF, unlike those of the other writers.
    std::string s = FixtureLines(L"easyweather_2018.csv", 1);
    for (const auto& v : values) s += "20, 31/12/2018, " + v + ", 56, NE, --, 0\n";
    return s;
}

namespace {

using cl::ComPtr;

// IsWMR200 is on no interface: the class is made in this program's own copy of the code.
template <typename Mgr, typename IOwn, HRESULT (*Create)(IUnknown*, REFIID, void**)>
bool IsWMR200Of(bool& answer) {
    // The creator is a template argument, so each instantiation is a plain function whose address
    // fits into a table row. False means that the object could not be made or lacks the interface;
    // `answer` is then left as it was.
    ComPtr<IUnknown> unk;
    // The null outer object asks for an instance that is not aggregated.
    if (FAILED(Create(nullptr, IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf()))))
        return false;
    ComPtr<IOwn> own;
    if (FAILED(unk.As(own))) return false;
    // The downcast from interface to class holds only because `Create` is linked into this program
    // and makes exactly a `Mgr`. An object obtained through CoCreateInstance would come from the
    // DLL, whose separately built class must not be reached this way.
    answer = static_cast<Mgr*>(own.Get())->IsWMR200();
    return true;
}

// clang-format off
const Variant kVariants[] = {
    {.name = "HeavyWeather", .clsid = &CLSID_QVGPIWSMgr, .own = &__uuidof(IQVGPIWSMgr),
     .progId = L"RAREROrurodOruveZirozur.QVGPIWSMgr", .subkey = L"HeavyWeather",
     .desktop = L"WSDesktop", .rootAnyCase = false, .rule = PollRule::LastWriteTime,
     .keepsWorkerAfterLastRelease = false, .dataValue = nullptr, .columns = {}},
    {.name = "Davis", .clsid = &CLSID_QVGPIDIV2Mgr, .own = &__uuidof(IQVGPIDIV2Mgr),
     .progId = L"DAZIZEdavozOD3610.QVGPIDIV2Mgr", .subkey = L"DavisInstruments",
     .desktop = L"DIV2Desktop", .rootAnyCase = true, .rule = PollRule::EveryPoll,
     .keepsWorkerAfterLastRelease = false,
     .dataName = L"downld02.txt", .records = DavisFile,
     .columns = {
         // WeatherLink's own file; the last of its records is
         // " 5/09/14  17:10    9.9 ... 4.8    SW ... WSW ... ---  1011.7 ... 10 "
         {[] { return FixtureLines(L"davis_downld02.txt"); },
          {{"2", S_OK, 9.9, "Temp Out"},
           {"8", S_OK, 225.0, "Wind Dir SW"},
           {"11", S_OK, 247.5, "Hi Dir WSW"},
           {"15", E_PENDING, 0.0, "THSW Index ---"},
           {"16", S_OK, 1011.7, "Bar"},
           {"35", S_OK, 10.0, "the last column"},
           {"36", E_PENDING, 0.0, "past the last column"},
           {"-4", S_OK, 5.0, "a negative column is column 0, the date 5/09/14"}}},
     }},
    {.name = "WMR100", .clsid = &CLSID_QVGPIWMR100Mgr, .own = &__uuidof(IQVGPIWMR100Mgr),
     .progId = L"Nimbrax.QVGPIWMR100Mgr", .subkey = L"OregonScientific",
     .desktop = L"WMR100Desktop", .rootAnyCase = false, .rule = PollRule::LastWriteTime,
     .keepsWorkerAfterLastRelease = false,
     .dataName = L"wmr100.csv", .records = Wmr100File,
     .columns = {
         {[] { return std::string("05/09/14,17:00,9.8,97\r\n"
                                  "05/09/14,17:10,9.9,,NE,---,1.5e3,0\r\n"); },
          {{"2", S_OK, 9.9, "the last line's column"},
           {"3", E_PENDING, 0.0, "an empty field"},
           {"4", E_PENDING, 0.0, "no compass points for this station"},
           {"5", E_PENDING, 0.0, "---"},
           {"6", S_OK, 1500.0, "an exponent"},
           {"7", S_OK, 0.0, "a reading of 0"},
           {"8", E_PENDING, 0.0, "past the last column"}}},
     },
     .isWMR200 = &IsWMR200Of<CQVGPIWMR100Mgr, IQVGPIWMR100Mgr, &CreateQVGPIWMR100MgrInstance>},
    {.name = "WMR300", .clsid = &CLSID_QVGPIWMR300Mgr, .own = &__uuidof(IQVGPIWMR300Mgr),
     .progId = L"Nimbrax.QVGPIWMR300Mgr", .subkey = L"OregonScientificWD",
     .desktop = L"WMR300Desktop", .rootAnyCase = false, .rule = PollRule::MoreThanTwoLines,
     .keepsWorkerAfterLastRelease = false,
     .dataName = L"wmr300.txt", .records = Wmr300File,
     .columns = {
         {[] { return std::string("Date Time Temp\r\n\r\n"
                                  "05/09/14  17:10  9.9 NE --- 1012.8\r\n"); },
          {{"2", S_OK, 9.9, "runs of blanks are one separator"},
           {"3", E_PENDING, 0.0, "no compass points for this station"},
           {"4", E_PENDING, 0.0, "---"},
           {"5", S_OK, 1012.8, "the last column"},
           {"6", E_PENDING, 0.0, "past the last column"}}},
     },
     .isWMR200 = &IsWMR200Of<CQVGPIWMR300Mgr, IQVGPIWMR300Mgr, &CreateQVGPIWMR300MgrInstance>},
    // A data folder of day files.
    {.name = "WMR200", .clsid = &CLSID_QVGPIWMRNativeMgr, .own = &__uuidof(IQVGPIWMRNativeMgr),
     .progId = L"Nimbrax.QVGPIWMRNativeMgr", .subkey = L"OregonScientificWOS",
     .desktop = L"WMRNativeDesktop", .rootAnyCase = false, .rule = PollRule::EveryPoll,
     .keepsWorkerAfterLastRelease = false, .dataValue = L"OutputFolderPath",
     .aggregatable = true, .versionedProgId = L"Nimbrax.QVGPIWMRNativeMg.1",
     .dataName = L"WMR", .columns = {},
     .isWMR200 = &IsWMR200Of<CQVGPIWMRNativeMgr, IQVGPIWMRNativeMgr,
                             &CreateQVGPIWMRNativeMgrInstance>},
    {.name = "EasyWeather", .clsid = &CLSID_EasyWeather, .own = &__uuidof(IEasyWeather),
     .progId = L"Nimbrax.EasyWeather", .subkey = L"EasyWeather",
     .desktop = L"EasyWeatherDesktop", .rootAnyCase = true, .rule = PollRule::EveryPoll,
     .keepsWorkerAfterLastRelease = true,
     .dataName = L"easyweather.csv", .records = EasyWeatherFile,
     .columns = {
         // Fields between blanks, the commas around each stripped.
         {[] { return FixtureLines(L"easyweather_2018.csv", 1) + "5.5, 12.0, NE, --, ,,7,,\n"; },
          {{"0", S_OK, 5.5, "5.5,"},
           {"1", S_OK, 12.0, "12.0,"},
           {"2", S_OK, 45.0, "NE, stripped, then a compass point"},
           {"3", E_PENDING, 0.0, "--,"},
           {"4", S_OK, 7.0, ",,7,,"},
           {"5", E_PENDING, 0.0, "past the last field"}}},
         // The real export has no blanks between its fields: the line splits only at the
         // blank inside its time, so its readings are not found (the rule as it stands).
         {[] { return FixtureLines(L"easyweather_2018.csv"); },
          {{"0", S_OK, 20.0, "'20,31/12/2018': the record number"},
           {"1", S_OK, 23.0, "'23:00,26.5,56,...': the hour"},
           {"2", E_PENDING, 0.0, "no third field"}}},
     }},
};
// clang-format on

}  // namespace

// A view of the static table, valid for the whole run and without a copy. Not every row is filled
// alike: HeavyWeather and WMR200 name no record writer and have empty column lists, and only
// WMR100, WMR300 and WMR200 set `isWMR200`, so a test has to check before it uses these. Sample
// files are given as functions, so the demo files are read when a test asks for them and not
// during static initialization. Compass points are expected in degrees, 22.5 per step from north:
// NE is step 2, or 45, and WSW step 11, or 247.5.
std::span<const Variant> Variants() { return kVariants; }

}  // namespace e2e
