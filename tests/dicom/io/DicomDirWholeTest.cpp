// DICOMDIRs written whole by the writer itself: pydicom's big-endian and implicit directories
// given elements of other groups after their records, written with and without group lengths in
// explicit VR little endian (the syntax of every directory file), read back here and by dcmdump
// and pydicom as their sources read; a directory without a records sequence is written with an
// empty one and nothing else changed; one whose header cannot name the explicit syntax of its
// records is refused.
#include "DicomDirPeer.h"
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sources in OUT: the corpus's big-endian and implicit directories with (0008,0005), a private
// group and (0020,4000) appended in each one's own encoding (after the records, where no offset
// moves), and its empty directory without its records sequence, given the same elements.
const char* const kSources = R"PY(
import os, sys, warnings
warnings.filterwarnings('ignore')
from pydicom import dcmread
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
corpus, out = sys.argv[1], sys.argv[2]
def add_extras(ds):
    ds.SpecificCharacterSet = 'ISO_IR 100'
    ds.add_new(0x00090010, 'LO', 'SYLMARK TEST')
    ds.add_new(0x00091001, 'LO', 'Grüße')
    ds.add_new(0x00204000, 'LT', 'after the records')
def extras(little, implicit):
    ds = Dataset()
    add_extras(ds)
    b = DicomBytesIO()
    b.is_little_endian, b.is_implicit_VR = little, implicit
    write_dataset(b, ds)
    return b.getvalue()
for name, little, implicit in (('DICOMDIR-bigEnd', False, False), ('DICOMDIR-implicit', True, True)):
    with open(os.path.join(corpus, name), 'rb') as f:
        data = f.read()
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data + extras(little, implicit))
ds = dcmread(os.path.join(corpus, 'DICOMDIR-empty.dcm'))
del ds[0x00041220]
add_extras(ds)
ds.save_as(os.path.join(out, 'NO_RECORDS'), write_like_original=True)
)PY";

std::string without(std::string text, const std::string& line) {
    for (size_t at; (at = text.find(line)) != std::string::npos;)
        text.erase(at, line.size());
    return text;
}

TEST(DicomDirWhole, OtherEncodingsAndGroupLengthsKeepEveryElementAndRecord) {
    testsupport::ScratchDir dir("dicomdir-whole");
    const std::string corpus = std::string(testsupport::pydicomTestFiles()) + "/dicomdirtests";
    ASSERT_EQ(testsupport::runPeerScript(testsupport::writePeerScript(dir, kSources),
                                         "'" + corpus + "' '" + dir.path().string() + "'"),
              "");
    struct Case {
        const char* name;
        bool groupLengths;
    };
    const Case cases[] = {{"DICOMDIR-bigEnd", false},
                          {"DICOMDIR-bigEnd", true},
                          {"DICOMDIR-implicit", false},
                          {"NO_RECORDS", true}};
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string source = dir.file(c.name);
        const std::string copy = dir.file(std::string(c.name) + (c.groupLengths ? "-GL" : "-COPY"));
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
        ASSERT_TRUE(tree && tree->readError() == 0 && tree->isA("KelvoDicomDirectoryDocument")) << c.name;
        tree->toDicomFile(copy.c_str(), c.groupLengths);
        ASSERT_EQ(tree->Error(), 0) << c.name;
        std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(copy.c_str()));
        EXPECT_TRUE(back && back->readError() == 0 && back->isA("KelvoDicomDirectoryDocument")) << c.name;
        EXPECT_EQ(testsupport::run("dcmdump '" + copy + "' 2>&1 >/dev/null | grep -E '^(E|F):'"), "")
            << c.name;
        files.push_back(source);
        files.push_back(copy);
    }
    std::string arguments;
    for (const std::string& f : files)
        arguments += " '" + f + "'";
    int status = -1;
    const std::string said = testsupport::peerOutput(
        testsupport::writePeerScript(dir, testsupport::kDicomDirPeer), arguments + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<std::string> read = testsupport::dicomDirPeerBlocks(said);
    ASSERT_EQ(read.size(), files.size()) << said;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = cases[i].name;
        std::string source = read[2 * i], copy = read[2 * i + 1];
        ASSERT_NE(copy.find("(0009, 1001)"), std::string::npos) << name << copy;
        // The encoding the copy is written in: a directory is explicit VR little endian, whatever
        // its source's; group lengths where asked; a records sequence where there was none.
        EXPECT_NE(copy.find("# Used TransferSyntax: Little Endian Explicit\n"), std::string::npos) << name;
        if (name == "DICOMDIR-bigEnd") {
            source = without(source, "# Used TransferSyntax: Big Endian Explicit\n");
            copy = without(copy, "# Used TransferSyntax: Little Endian Explicit\n");
        }
        if (name == "DICOMDIR-implicit") {
            source = without(source, "# Used TransferSyntax: Little Endian Implicit\n");
            copy = without(copy, "# Used TransferSyntax: Little Endian Explicit\n");
            // dcmdump shows an implicit element of a tag it does not know with no VR; the copy
            // names it UN.
            const std::string unknown = "(0009,1001) ?? ";
            source.replace(source.find(unknown), unknown.size(), "(0009,1001) UN ");
        }
        if (cases[i].groupLengths) {
            for (const char* group : {"(0004,0000) UL", "(0008,0000) UL", "(0009,0000) UL", "(0020,0000) UL"})
                EXPECT_NE(copy.find(group), std::string::npos) << name << ": " << group;
            for (const char* line : {"(0004,0000)", "(0008,0000)", "(0009,0000)", "(0020,0000)",
                                     "(0004, 0000)", "(0008, 0000)", "(0009, 0000)", "(0020, 0000)"})
                for (size_t at; (at = copy.find(line)) != std::string::npos;) {
                    const size_t start = copy.rfind('\n', at) + 1; // npos + 1 at the first line
                    copy.erase(start, copy.find('\n', at) + 1 - start);
                }
        }
        if (name == "NO_RECORDS") {
            EXPECT_EQ(source.find("(0004,1220)"), std::string::npos);
            EXPECT_NE(copy.find("(0004,1220) SQ (Sequence with #=0)\n"), std::string::npos) << copy;
            EXPECT_NE(copy.find(" (0004, 1220) SQ 0 items\n"), std::string::npos) << copy;
            copy =
                without(without(copy, "(0004,1220) SQ (Sequence with #=0)\n"), " (0004, 1220) SQ 0 items\n");
            // A directory pydicom could not read as one becomes one it reads, without records.
            EXPECT_NE(source.find("pydicom refuses the records"), std::string::npos) << source;
            EXPECT_EQ(copy.find("pydicom refuses the records"), std::string::npos) << copy;
            EXPECT_NE(copy.find("-- FileSet\n0 instances\n"), std::string::npos) << copy;
            source = source.substr(0, source.find("-- FileSet\n"));
            const size_t refused = source.find("pydicom refuses the records");
            if (refused != std::string::npos) source.erase(refused, source.find('\n', refused) + 1 - refused);
            copy = copy.substr(0, copy.find("-- FileSet\n"));
        }
        EXPECT_EQ(copy, source) << name;
    }
}

} // namespace

// An implicit directory whose transfer syntax UID is held as LO: the header cannot be made to name
// the explicit syntax the records are written in, so nothing is written rather than a file every
// reader would take for implicit.
TEST(DicomDirWhole, HeaderThatStillNamesAnImplicitSyntaxIsRefused) {
    testsupport::ScratchDir dir("dicomdir-implicit-header");
    std::string bytes = testsupport::readFile(std::string(testsupport::pydicomTestFiles()) +
                                              "/dicomdirtests/DICOMDIR-implicit");
    const size_t at = bytes.find(std::string("\x02\x00\x10\x00UI", 6));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 4, 2, "LO");
    const std::string source = dir.file("SOURCE"), copy = dir.file("COPY");
    testsupport::writeFile(source, bytes);
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(source.c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0 && tree->isA("KelvoDicomDirectoryDocument"));
    tree->toDicomFile(copy.c_str(), 0);
    EXPECT_EQ(tree->Error(), -50);
    EXPECT_FALSE(std::filesystem::exists(copy));
}
