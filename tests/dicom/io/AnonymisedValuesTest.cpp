// Anonymised copies stay valid DICOM: every date, time and date-time they hold is one of its VR,
// at the top and in sequence items, in pydicom's corpus and in files pydicom makes with values of
// every length; dciodvfy finds no error in a copy that it did not find in its source.
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// make FOLDER: files with dates, times and date-times of every length, at the top and in items,
// explicit and implicit VR; check SOURCE COPY: every DA, TM and DT value of the copy against the
// one at its place in the source (a line for each that is wrong, then the count).
const char* const kPeer = R"PY(
import sys, os, re, warnings
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.datadict import dictionary_VR
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

DATE_TIMES = ['2001', '200102', '20010203', '2001020304', '200102030405', '20010203040506',
              '20010203040506.1', '20010203040506.123', '20010203040506+0100',
              '20010203040506.123456', '20010203040506.12345-0030', '20010203040506.123456+0100']
TIMES = ['10', '1015', '101530', '101530.5', '101530.123456', '1015 ']

def values(ds, dt, tm):
    # DT elements of the standard, one value each; TM ones with one or more values.
    for tag, v in zip([0x0008002A, 0x00080015, 0x00189074, 0x00189151, 0x00181202, 0x00189804,
                       0x0040A120, 0x00404050, 0x00404051, 0x00404052, 0x0040A082, 0x00189516], dt):
        ds.add_new(tag, 'DT', v)
    for tag, v in zip([0x00080030, 0x00080031, 0x00080032, 0x00080033, 0x00080013, 0x00181201,
                       0x00400245, 0x00400003], tm):
        ds.add_new(tag, 'TM', v)
    ds.add_new(0x00080020, 'DA', '20010203')
    ds.add_new(0x00080021, 'DA', ['20010203', '19991231'])

def make(folder):
    for k, syntax in enumerate([ExplicitVRLittleEndian, ImplicitVRLittleEndian]):
        ds = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.__file__), 'data', 'test_files',
                                          'CT_small.dcm'))
        values(ds, DATE_TIMES, TIMES)
        item = Dataset()
        values(item, DATE_TIMES[::-1], TIMES[::-1])
        inner = Dataset()
        values(inner, DATE_TIMES[3:], TIMES[2:])
        item.ReferencedStudySequence = Sequence([inner])
        ds.RequestAttributesSequence = Sequence([item, Dataset()])
        ds.file_meta.TransferSyntaxUID = syntax
        ds.is_implicit_VR = syntax.is_implicit_VR
        ds.is_little_endian = True
        ds.save_as(os.path.join(folder, 'dates%d.dcm' % k), write_like_original=False)

def raw_values(ds, out):
    # The value bytes of every DA, TM and DT element, as the file holds them, in file order.
    for tag in sorted(ds.keys()):
        raw = ds.get_item(tag)
        vr = getattr(raw, 'VR', None)
        if vr in (None, 'UN'):  # implicit VR, or a standard element stored as UN
            try:
                vr = dictionary_VR(tag)
            except KeyError:
                vr = vr or 'UN'
        if vr == 'SQ' or (ds[tag].VR == 'SQ'):
            for item in ds[tag].value:
                raw_values(item, out)
        elif vr in ('DA', 'TM', 'DT') and raw.value is not None:
            value = raw.value if isinstance(raw.value, bytes) else str(raw.value).encode('latin-1')
            out.append(('%08X' % int(tag), vr, value.decode('latin-1')))

# The DT grammar: YYYY[MM[DD[HH[MM[SS[.F{1,6}]]]]]][&ZZXX].
DT_FORM = re.compile(r'^\d{4}(\d{2}(\d{2}(\d{2}(\d{2}(\d{2}(\.\d{1,6})?)?)?)?)?)?([+-]\d{4})?$')
TM_FORM = re.compile(r'^([01]\d|2[0-3])([0-5]\d([0-5]\d)?)?$')
DA_FORM = re.compile(r'^\d{8}$')
# A date-time written with every component: a DT cut to n characters is the longest of its
# beginnings that the grammar takes.
WHOLE_DT = '20010203040506.123456+0100'

def expected_length(vr, n):
    if vr == 'DT':
        return max(k for k in range(min(n, len(WHOLE_DT)) + 1) if k == 0 or DT_FORM.match(WHOLE_DT[:k]))
    if vr == 'TM':
        return 6 if n >= 6 else 4 if n >= 4 else 2 if n >= 2 else 0
    return 8

def check(source, copy):
    theirs, ours = [], []
    raw_values(pydicom.dcmread(source, force=True), theirs)
    raw_values(pydicom.dcmread(copy, force=True), ours)
    if len(theirs) != len(ours):
        print('%d values, %d in the source' % (len(ours), len(theirs)))
    wrong = 0
    for (tag, vr, before), (tag2, vr2, after) in zip(theirs, ours):
        for b, a in zip(before.split('\\'), after.split('\\')):
            a, b_bare = a.rstrip(' \0'), b.rstrip(' \0')
            if b_bare == '' or vr == 'DA' and len(b_bare) < 8:
                continue  # empty stays empty; a short date, none before, becomes X's
            form = {'DT': DT_FORM, 'TM': TM_FORM, 'DA': DA_FORM}[vr]
            # The copy's value is as long as the longest valid one that the source's allows.
            longest = expected_length(vr, len(b_bare))
            ok = tag == tag2 and (a == '' and longest == 0 or form.match(a)) and len(a) == longest \
                 and a != b_bare
            if not ok:
                wrong += 1
                print('%s %s: %r became %r' % (tag, vr, b, a))
        if len(before.split('\\')) != len(after.split('\\')):
            print('%s %s: %r became %r' % (tag, vr, before, after))
    print('%d values' % len(theirs))

if __name__ == '__main__':
    warnings.simplefilter('ignore')  # pydicom's remarks on the corpus's odd values
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
)PY";

// Wraps a path in single quotes so that the shell passes it as one word, spaces included.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// The error lines dciodvfy reports for each file, values left out (an anonymised value differs
// from its source's in any case), or "cannot read" when it gives up on the file.
std::map<std::string, std::set<std::string>> dciodvfyErrors(const testsupport::ScratchDir& dir,
                                                            const std::vector<std::string>& files) {
    // One path per line, which `xargs -d '\n'` below splits back into one argument per path.
    std::string list;
    for (const std::string& f : files)
        list += f + "\n";
    testsupport::writeFile(dir.file("dciodvfy.list"), list);
    // For one file, a dciodvfy exit status above 1 is reported as "cannot read". Only lines
    // starting with "Error" are kept, each `<...>` value is blanked to `<>` so that source and
    // copy lines compare equal, and each line is prefixed with the path and a tab.
    testsupport::writeFile(dir.file("dciodvfy.sh"), R"SH(
out=$(dciodvfy "$1" 2>&1)
[ $? -gt 1 ] && printf '%s\tcannot read\n' "$1"
printf '%s\n' "$out" | grep -E '^Error' | sed -e 's/<[^>]*>/<>/g' -e "s|^|$1\t|"
)SH");
    // Runs up to four dciodvfy processes at once, one file each. The lines of different files may
    // come in any order, but each carries its own path, so the map below does not depend on it.
    std::istringstream in(testsupport::run("xargs -d '\\n' -P 4 -n 1 sh " + quoted(dir.file("dciodvfy.sh")) +
                                           " < " + quoted(dir.file("dciodvfy.list")) + " 2>/dev/null"));
    std::map<std::string, std::set<std::string>> out;
    // Lines without a tab are dropped. The set keeps a repeated error line once. A file with no
    // error lines gets no entry, and `operator[]` in newErrors then yields an empty set for it.
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)].insert(line.substr(tab + 1));
    }
    return out;
}

// One anonymised file: the path it was read from and the path its copy was written to.
struct Anonymised {
    std::string source, copy;
};

// Anonymised copies of every file of `sources` our reader reads, written into the scratch folder.
std::vector<Anonymised> anonymiseAll(const testsupport::ScratchDir& dir,
                                     const std::vector<fs::path>& sources) {
    std::vector<Anonymised> made;
    for (const fs::path& source : sources) {
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        // Files the reader fails on, or reads as a directory document, are left out rather than
        // failing the test; the corpus test's minimum count below bounds how many may be skipped.
        if (!tree || tree->readError() != 0 || tree->isA("KelvoDicomDirectoryDocument")) continue;
        std::unique_ptr<KelvoDicomDataTree> copy(tree->anonymize());
        // Anonymising must give a copy and leave no error on the source tree.
        EXPECT_TRUE(copy && tree->Error() == 0) << source;
        if (!copy) continue;
        const std::string out = dir.file("anon-" + source.filename().string());
        copy->toDicomFile(out.c_str(), 0);
        EXPECT_EQ(copy->Error(), 0) << source;
        // Only copies written without error are listed, so the dciodvfy and peer checks never see
        // a copy whose write failed.
        if (copy->Error() == 0) made.push_back({source.string(), out});
    }
    return made;
}

// What dciodvfy says of each copy that it does not say of its source.
std::string newErrors(const testsupport::ScratchDir& dir, const std::vector<Anonymised>& files) {
    // Sources and copies go through one dciodvfy run, so both sides of each comparison are judged
    // the same way.
    std::vector<std::string> all;
    for (const Anonymised& f : files) {
        all.push_back(f.source);
        all.push_back(f.copy);
    }
    auto errors = dciodvfyErrors(dir, all);
    std::string report;
    // Only error lines of a copy that its source lacks are reported. For example, if the source
    // has {A} and the copy has {A, B}, the report holds B alone.
    for (const Anonymised& f : files)
        for (const std::string& e : errors[f.copy])
            if (!errors[f.source].count(e)) report += f.source + ": " + e + "\n";
    return report;
}

// What the peer finds wrong with the copy's dates and times; the count of values it compared.
std::string wrongValues(const std::string& script, const Anonymised& f, size_t& count) {
    // The peer's stderr is merged into its output, so a Python traceback shows up in the failure
    // message.
    const std::string said = testsupport::run("/usr/bin/python3 " + quoted(script) + " check " +
                                              quoted(f.source) + " " + quoted(f.copy) + " 2>&1");
    // The search starts before the final newline to find the start of the last line, the peer's "N
    // values" count. For example, with "12 values\n" alone, `last` is npos, the tail is the whole
    // output, the count is 12 and "" is returned. With a "became" line before it, `last` is that
    // line's newline, the count is still read, and the whole output is returned as the report.
    const size_t last = said.rfind('\n', said.size() - 2);
    const std::string tail = said.substr(last == std::string::npos ? 0 : last + 1);
    count = size_t(std::atol(tail.c_str()));
    return last == std::string::npos && tail.find(" values\n") != std::string::npos ? std::string() : said;
}

} // namespace

// Needs dciodvfy on the PATH; without it the test is skipped rather than failed.
TEST(AnonymisedValues, CorpusCopiesGainNoErrors) {
    if (!testsupport::haveCommand("dciodvfy")) GTEST_SKIP() << "dciodvfy is not installed";
    testsupport::ScratchDir dir("anon-corpus");
    const std::string script = testsupport::writePeerScript(dir, kPeer);
    std::vector<fs::path> sources;
    // Only the corpus's .dcm files; the DICOMDIR test files and other extensions are not taken.
    for (const auto& e : fs::directory_iterator(testsupport::pydicomTestFiles()))
        if (e.path().extension() == ".dcm") sources.push_back(e.path());
    // Directory iteration order is unspecified, so sorting gives the same order of copies and
    // reports on every run.
    std::sort(sources.begin(), sources.end());
    const std::vector<Anonymised> copies = anonymiseAll(dir, sources);
    // A floor on the number of copies, so that a missing corpus or a reader failing on most files
    // cannot pass with nothing compared.
    ASSERT_GE(copies.size(), 50u);
    EXPECT_EQ(newErrors(dir, copies), "");
    size_t values = 0;
    for (const Anonymised& f : copies) {
        size_t n = 0;
        EXPECT_EQ(wrongValues(script, f, n), "") << f.source;
        values += n;
    }
    // Across all copies, at least 150 date, time and date-time values must have been compared, so
    // that the value check is not empty.
    EXPECT_GE(values, 150u);
}

TEST(AnonymisedValues, DatesAndTimesOfEveryLengthStayValid) {
    if (!testsupport::haveCommand("dciodvfy")) GTEST_SKIP() << "dciodvfy is not installed";
    testsupport::ScratchDir dir("anon-made");
    // The peer's "make" writes two files, dates0.dcm in explicit and dates1.dcm in implicit VR
    // little endian, into the folder whose path is returned.
    const std::string folder = testsupport::makePeerFixtures(dir, kPeer, "make");
    ASSERT_FALSE(folder.empty());
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(folder))
        sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    // Exactly those two files, so an extra or missing fixture fails here.
    ASSERT_EQ(sources.size(), 2u);
    const std::vector<Anonymised> copies = anonymiseAll(dir, sources);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(newErrors(dir, copies), "");
    for (const Anonymised& f : copies) {
        size_t n = 0;
        EXPECT_EQ(wrongValues(dir.file("peer.py"), f, n), "") << f.source;
        // Each file holds at least 55 checked elements. The top level has 12 DT, 6 TM (only six
        // times for eight tags) and 2 DA, making 20. The first item holds the same 20, and the
        // inner item holds 9 DT, 4 TM and 2 DA, making 15. Dates that CT_small already holds at
        // other tags come on top of these.
        EXPECT_GE(n, 55u) << f.source;
    }
}
