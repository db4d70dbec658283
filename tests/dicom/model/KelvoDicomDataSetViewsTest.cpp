// Tests of the group views: the meta header against pydicom and DCMTK, encoding flags, damaged
// meta information, and the directory, patient, study and image groups.
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

using namespace std::string_literals;

namespace {

using testsupport::ScratchDir;

using testsupport::capture;

// Builds a path to one of pydicom's bundled test files, under the directory that
// testsupport::pydicomTestFiles returns.
std::string pydicomFile(const char* name) {
    return std::string(testsupport::pydicomTestFiles()) + "/" + name;
}

// Accepts what anonymisation writes in place of an identifier: either 14 digits or the fixed
// "XX000000000000".
bool isStamp(const std::string& s) {
    if (s.size() != 14) return false;
    if (s == "XX000000000000") return true;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The text dump of a default header lists the version, transfer syntax, implementation version
// name and source AE title. Its length 80 is the computed group length.
const char* const kNewHeaderText = "[Dataset id=0002 count=5 length=80]\n"
                                   "[Element id=0001 vr=OB length=2]\n"
                                   "Data count=1\t00\t01\t\n"
                                   "[Element End]\n"
                                   "[Element id=0010 vr=UI length=20]\n"
                                   "Data count=1\t[1.2.840.10008.1.2.1]\t\n"
                                   "[Element End]\n"
                                   "[Element id=0013 vr=SH length=12]\n"
                                   "Data count=1\t[kelvodicom63]\t\n"
                                   "[Element End]\n"
                                   "[Element id=0016 vr=AE length=10]\n"
                                   "Data count=1\t[kelvodicom]\t\n"
                                   "[Element End]\n"
                                   "[Dataset End]\n";

// (0002,0000) UL 80, then the four elements in ascending order, explicit VR little endian.
const std::string kNewHeaderBinary = "\x02\x00\x00\x00UL\x04\x00\x50\x00\x00\x00"s
                                     "\x02\x00\x01\x00OB\x00\x00\x02\x00\x00\x00\x00\x01"s
                                     "\x02\x00\x10\x00UI\x14\x00"
                                     "1.2.840.10008.1.2.1\x00"s
                                     "\x02\x00\x13\x00SH\x0c\x00"
                                     "kelvodicom63"
                                     "\x02\x00\x16\x00"
                                     "AE\x0a\x00"
                                     "kelvodicom";

TEST(DataHeader, NewHeaderDumpsItsElementsInOrderWithTheComputedLength) {
    KelvoDicomDataHeader h;
    EXPECT_EQ(h.Error(), 0);
    EXPECT_TRUE(h.qtObjIsValid());
    // Computed for explicit VR before any dump has stored a value.
    EXPECT_EQ(h.GroupLengthGetCurrent(false), 80u);
    EXPECT_EQ(capture([&](FILE* f) { h.flushToText(f, 0); }), kNewHeaderText);
    EXPECT_EQ(h.GroupLength(), 80u); // the dump refreshed it
    EXPECT_FALSE(h.Implicit());
    EXPECT_FALSE(h.BigEndian());
    // Swap follows the byte order, and a new header is little endian.
    EXPECT_FALSE(h.Swap());
    EXPECT_FALSE(h.isSourceACRNema());
    EXPECT_TRUE(h.isA("KelvoDicomDataHeader"));
    // isA answers for the class itself and for each base up to Kelvo_Dictionary.
    EXPECT_TRUE(h.isA("KelvoDicomDataSet"));
    EXPECT_TRUE(h.isA("Kelvo_Dictionary"));
}

TEST(DataHeader, BinaryFormIsExplicitLittleEndianWhateverTheFlags) {
    KelvoDicomDataHeader h;
    // Whatever the flags, the bytes are the same, so the meta group is always written as explicit
    // VR little endian with its group length. A null flags pointer gives the same bytes.
    for (uint32_t flags : {0u, 0x2u, 0x4u, 0x6u}) {
        EXPECT_EQ(capture([&](FILE* f) { h.flushToBinary(f, &flags); }), kNewHeaderBinary) << flags;
    }
    EXPECT_EQ(capture([&](FILE* f) { h.flushToBinary(f, nullptr); }), kNewHeaderBinary);
    // A null file is refused with -50.
    h.flushToBinary(nullptr, nullptr);
    EXPECT_EQ(h.Error(), -50);
}

TEST(DataHeader, PydicomReadsTheWrittenMetaInformation) {
    ScratchDir dir("kelvo-header");
    const std::string path = dir.file("meta.dcm");
    KelvoDicomDataHeader h;
    h.setStringValueProperty(0x0002, "1.2.840.10008.5.1.4.1.1.7");
    h.setStringValueProperty(0x0003, "1.2.3.4.5");
    h.setStringValueProperty(0x0012, "1.2.3.4");
    // A 128-byte zero preamble and "DICM" in front of the header make a file that pydicom opens.
    testsupport::writeFile(path, std::string(128, '\0') + "DICM" +
                                     capture([&](FILE* f) { h.flushToBinary(f, nullptr); }));
    int status = 0;
    std::string out = testsupport::run(
        "/usr/bin/python3 -c \"import sys,pydicom; m=pydicom.filereader.read_file_meta_info(sys.argv[1]); "
        "print(m.FileMetaInformationGroupLength, m.TransferSyntaxUID, m.ImplementationVersionName, "
        "m.SourceApplicationEntityTitle, m.MediaStorageSOPInstanceUID, "
        "m.FileMetaInformationVersion.hex())\" " +
            path + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // pydicom reads the same group length that GroupLength() holds. The default implementation
    // version name and AE title survive, and the two version bytes print as "0001".
    EXPECT_EQ(out, std::to_string(h.GroupLength()) +
                       " 1.2.840.10008.1.2.1 kelvodicom63 kelvodicom 1.2.3.4.5 0001\n");

    // And the header reads itself back from that file.
    int32_t err = 0;
    // openFile returns a new header that the caller owns, or null with a status in err.
    std::unique_ptr<KelvoDicomDataHeader> back(KelvoDicomDataHeader::openFile(path.c_str(), err));
    ASSERT_NE(back, nullptr) << err;
    EXPECT_STREQ(back->getStringValueProperty(0x0003), "1.2.3.4.5");
    // Writing the header that was read back gives the same bytes, so the round trip loses nothing.
    EXPECT_EQ(capture([&](FILE* f) { back->flushToBinary(f, nullptr); }),
              capture([&](FILE* f) { h.flushToBinary(f, nullptr); }));
}

TEST(DataHeader, XmlDumpIsWellFormed) {
    ScratchDir dir("kelvo-header-xml");
    KelvoDicomDataHeader h;
    // The AE title carries all five characters that XML requires to be escaped.
    h.setStringValueProperty(0x0016, "A<&>\"'");
    const std::string xml = capture([&](FILE* f) { h.flushToXml(f, 0); });
    // rfind at position 0 only checks that the XML begins with this prefix.
    EXPECT_EQ(xml.rfind("<Dataset id=\"0002\" count=\"5\" length=\"", 0), 0u) << xml;
    testsupport::writeFile(dir.file("h.xml"), xml);
    int status = 0;
    std::string out =
        testsupport::run("/usr/bin/python3 -c \"import sys,xml.dom.minidom as m; "
                         "d=m.parse(sys.argv[1]); print(d.documentElement.getAttribute('length'))\" " +
                             dir.file("h.xml") + " 2>&1",
                         &status);
    ASSERT_EQ(status, 0) << out << xml;
    // minidom parses the file only if those characters were escaped. The length attribute must
    // equal the computed group length.
    EXPECT_EQ(out, std::to_string(h.GroupLengthGetCurrent(false)) + "\n");
}

TEST(DataHeader, TransferSyntaxSetsTheEncodingFlags) {
    struct Case {
        const char* uid;
        bool implicit, big, compressed;
    };
    const Case cases[] = {
        {"1.2.840.10008.1.2", true, false, false},   {"1.2.840.10008.1.2.1", false, false, false},
        {"1.2.840.10008.1.2.2", false, true, false}, {"1.2.840.10008.1.2.4.50", false, false, true},
        {"1.2.840.10008.1.2.5", false, false, true}, {"1.2.3.4", false, false, false},
    };
    for (const Case& c : cases) {
        KelvoDicomDataHeader h;
        h.XFerSyntax(c.uid);
        EXPECT_EQ(h.Implicit(), c.implicit) << c.uid;
        EXPECT_EQ(h.BigEndian(), c.big) << c.uid;
        // Swap equals BigEndian in every case.
        EXPECT_EQ(h.Swap(), c.big) << c.uid;
        EXPECT_EQ(h.isDataCompressed(), c.compressed) << c.uid;
    }
    KelvoDicomDataHeader h;
    h.XFerSyntax("1.2.840.10008.1.2.2");
    // A second syntax replaces the flags instead of adding to them: big endian is cleared again.
    h.XFerSyntax("1.2.840.10008.1.2.1");
    EXPECT_FALSE(h.BigEndian());
    EXPECT_FALSE(h.Swap());

    // Through setObjValue of element 0x0010 the flags follow as well.
    KelvoDicomDataNode uid("UI");
    uid.strValue("1.2.840.10008.1.2");
    // Storing (0002,0010) through setObjValue updates the flags as XFerSyntax does.
    h.setObjValue(0x0010, &uid);
    EXPECT_TRUE(h.Implicit());
    // A null syntax is refused with -50, and the flags stay as the last valid syntax left them.
    h.XFerSyntax(nullptr);
    EXPECT_EQ(h.Error(), -50);
    EXPECT_TRUE(h.Implicit());
}

TEST(DataHeader, WithoutTransferSyntaxTheHeaderIsInvalid) {
    KelvoDicomDataHeader h;
    h.XFerSyntax("1.2.840.10008.1.2.2");
    // An empty syntax makes the header invalid and clears the big endian flag that the previous
    // call set.
    h.XFerSyntax("");
    EXPECT_FALSE(h.qtObjIsValid());
    // The const overload of qtObjIsValid gives the same answer.
    EXPECT_FALSE(static_cast<const KelvoDicomDataHeader&>(h).qtObjIsValid());
    EXPECT_FALSE(h.BigEndian());
    EXPECT_FALSE(h.isDataCompressed());
    // An invalid header cannot be cloned: clone returns null.
    EXPECT_EQ(h.clone(), nullptr);
}

TEST(DataHeader, AcrNemaHeaderCopiesAndAnonymisation) {
    // createACRNemaHeader returns an owned header that is marked as ACR-NEMA sourced, is implicit,
    // and has its SOP class preset.
    std::unique_ptr<KelvoDicomDataHeader> acr(KelvoDicomDataHeader::createACRNemaHeader());
    ASSERT_NE(acr, nullptr);
    EXPECT_TRUE(acr->isSourceACRNema());
    EXPECT_TRUE(acr->Implicit());
    EXPECT_STREQ(acr->getStringValueProperty(0x0002), "1.2.840.10008.5.1.4.1.1.1");

    // The copy constructor, clone and Copy each keep the ACR-NEMA mark and the implicit encoding.
    KelvoDicomDataHeader copy(*acr);
    EXPECT_TRUE(copy.isSourceACRNema());
    EXPECT_TRUE(copy.Implicit());
    std::unique_ptr<Kelvo_QTObj> clone(acr->clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->qtObjName(), "KelvoDicomDataHeader");
    EXPECT_TRUE(static_cast<KelvoDicomDataHeader*>(clone.get())->isSourceACRNema());

    KelvoDicomDataHeader target;
    target.Copy(*acr);
    EXPECT_TRUE(target.isSourceACRNema());
    EXPECT_TRUE(target.Implicit());
    EXPECT_STREQ(target.getStringValueProperty(0x0002), "1.2.840.10008.5.1.4.1.1.1");
    target.setStringValueProperty(0x0003, "9.9"); // the copy is writable in its own group
    EXPECT_STREQ(target.getStringValueProperty(0x0003), "9.9");
    KelvoDicomDataSet plain(0x0002);
    target.Copy(plain); // not a header: nothing happens
    // The refused Copy left the element stored just before it.
    EXPECT_TRUE(target.HasKey(0x0003));

    // Anonymising a header sets 0x0016 and 0x0013 to "kelvodicom62" and leaves the transfer syntax
    // and instance UID alone.
    EXPECT_EQ(target.anonymize(), 0);
    EXPECT_STREQ(target.getStringValueProperty(0x0016), "kelvodicom62");
    EXPECT_STREQ(target.getStringValueProperty(0x0013), "kelvodicom62");
    EXPECT_STREQ(target.getStringValueProperty(0x0010), "1.2.840.10008.1.2");
    EXPECT_STREQ(target.getStringValueProperty(0x0003), "9.9");
}

TEST(DataHeader, VersionAndPrivateInformationNeedValidNodes) {
    KelvoDicomDataHeader h;
    // A null version node is refused with -50.
    h.Version(nullptr);
    EXPECT_EQ(h.Error(), -50);
    KelvoDicomDataNode bytes("OB");
    Handle v = nullptr;
    PtrToHand("\x00\x02", &v, 2);
    // Value(v, 0) puts the two bytes of the handle into the OB node.
    bytes.Value(v, 0);
    h.Version(&bytes);
    KelvoDicomDataNode back;
    h.getProperty(0x0001, back);
    // The stored version holds both bytes.
    EXPECT_EQ(back.dataBinarySize(), 2u);
    h.VersionDefault();

    h.PrivateInfo(&bytes); // no creator (0002,0100): nothing
    EXPECT_FALSE(h.HasKey(0x0102));
    h.setStringValueProperty(0x0100, "1.2.3");
    // Once the creator (0002,0100) exists, PrivateInfo stores the node at 0x0102.
    h.PrivateInfo(&bytes);
    EXPECT_TRUE(h.HasKey(0x0102));
    DisposeHandle(v);
}

TEST(DataHeader, OpensTheMetaInformationOfRealFiles) {
    struct Case {
        const char* file;
        const char* uid; // null: refused
        bool implicit, big;
        int32_t status;
    };
    const Case cases[] = {
        {"CT_small.dcm", "1.2.840.10008.1.2.1", false, false, 0},
        {"MR_small_implicit.dcm", "1.2.840.10008.1.2", true, false, 0},
        {"MR_small_bigendian.dcm", "1.2.840.10008.1.2.2", false, true, 0},
        {"JPEG2000.dcm", "1.2.840.10008.1.2.4.91", false, false, 0},
        {"no_meta.dcm", nullptr, false, false, 300},
    };
    // The test is skipped when the pydicom files are absent, because the ifstream fails to open.
    if (!std::ifstream(pydicomFile("CT_small.dcm")).good())
        GTEST_SKIP() << "pydicom test files not installed";
    // The meta group of every readable file as pydicom sees it, one line a file: its element
    // numbers and its stored group length.
    std::string paths;
    // Only cases with a UID go to python, so the reference has one line per such case, in table
    // order.
    for (const Case& c : cases)
        if (c.uid) paths += " " + pydicomFile(c.file);
    int rc = 0;
    const std::string reference =
        testsupport::run("/usr/bin/python3 -c \"import sys,pydicom\n"
                         "for p in sys.argv[1:]:\n"
                         "  m=pydicom.filereader.read_file_meta_info(p)\n"
                         "  print(' '.join('%04X' % e.tag.element for e in m if e.tag.element), "
                         "m.FileMetaInformationGroupLength)\"" +
                             paths,
                         &rc);
    ASSERT_EQ(rc, 0) << reference;
    // line is the offset of the next unread reference line. A refused case continues before
    // advancing it, which keeps the lines aligned.
    size_t line = 0;
    for (const Case& c : cases) {
        int32_t status = -1;
        std::unique_ptr<KelvoDicomDataHeader> h(
            KelvoDicomDataHeader::openFile(pydicomFile(c.file).c_str(), status));
        EXPECT_EQ(status, c.status) << c.file;
        if (!c.uid) {
            EXPECT_EQ(h, nullptr) << c.file;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.file;
        EXPECT_STREQ(h->getStringValueProperty(0x0010), c.uid) << c.file;
        EXPECT_EQ(h->Implicit(), c.implicit) << c.file;
        EXPECT_EQ(h->BigEndian(), c.big) << c.file;
        std::string ours;
        // Key(i) walks the element numbers in order, and a zero key ends the loop. Entries equal
        // to kDicomZeroID are skipped so the list lines up with pydicom's, which leaves out
        // element 0.
        for (int32_t i = 0; int32_t key = h->Key(int16_t(i)); ++i) {
            if (key == kDicomZeroID) continue;
            char text[16];
            std::snprintf(text, sizeof text, "%s%04X", ours.empty() ? "" : " ", unsigned(key));
            ours += text;
        }
        // The stored length read from the file, and the same length computed anew.
        ours += " " + std::to_string(h->GroupLength());
        const size_t eol = reference.find('\n', line);
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(ours, reference.substr(line, eol - line)) << c.file;
        // For these files the stored length equals a fresh computation.
        EXPECT_EQ(h->GroupLengthGetCurrent(false), h->GroupLength()) << c.file;
        line = eol + 1;
    }
    // Without a transfer syntax, the data set's first element tells its encoding, which the
    // header then names.
    int32_t status = -1;
    std::unique_ptr<KelvoDicomDataHeader> missing(
        KelvoDicomDataHeader::openFile(pydicomFile("meta_missing_tsyntax.dcm").c_str(), status));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(status, 0);
    // The header stores the syntax it inferred, so 0x0010 exists even though the file lacked it.
    EXPECT_STREQ(missing->getStringValueProperty(0x0010), "1.2.840.10008.1.2");
    EXPECT_TRUE(missing->Implicit());
    // A path that cannot be opened gives status 100, and a null path gives -50.
    EXPECT_EQ(KelvoDicomDataHeader::openFile("/nonexistent/file.dcm", status), nullptr);
    EXPECT_EQ(status, 100);
    EXPECT_EQ(KelvoDicomDataHeader::openFile(nullptr, status), nullptr);
    EXPECT_EQ(status, -50);
}

TEST(DataHeader, ReadsMetaInformationWrittenByDcmtk) {
    const std::string source = pydicomFile("CT_small.dcm");
    if (!std::ifstream(source).good()) GTEST_SKIP() << "pydicom test files not installed";
    ScratchDir dir("kelvo-dcmtk-meta");
    struct Case {
        const char* option;
        bool implicit, big;
    };
    // Each dcmconv option writes one encoding. The row gives the flags the header must report for
    // it.
    const Case cases[] = {{"+ti", true, false}, {"+tb", false, true}, {"+te", false, false}};
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("ct") + c.option + ".dcm");
        int rc = 0;
        testsupport::run(std::string("dcmconv ") + c.option + " " + source + " " + path + " 2>&1", &rc);
        ASSERT_EQ(rc, 0) << c.option;
        // -M loads the meta header and each +P prints only the named tag, here the implementation
        // class UID and the group length.
        const std::string dump = testsupport::run("dcmdump -M +P 0002,0012 +P 0002,0000 " + path, &rc);
        ASSERT_EQ(rc, 0);
        int32_t status = -1;
        std::unique_ptr<KelvoDicomDataHeader> h(KelvoDicomDataHeader::openFile(path.c_str(), status));
        ASSERT_NE(h, nullptr) << status;
        EXPECT_EQ(h->Implicit(), c.implicit) << c.option;
        EXPECT_EQ(h->BigEndian(), c.big) << c.option;
        // dcmdump shows string values in brackets, so the UID must appear as [uid].
        EXPECT_NE(dump.find(std::string("[") + h->getStringValueProperty(0x0012) + "]"), std::string::npos)
            << dump;
        // The trailing space stops a length such as 19 from matching 190.
        EXPECT_NE(dump.find("UL " + std::to_string(h->GroupLengthGetCurrent(false)) + " "), std::string::npos)
            << dump;
    }
}

TEST(DataHeader, DamagedMetaInformationIsRefused) {
    const std::string source = testsupport::readFile(pydicomFile("CT_small.dcm"));
    if (source.size() < 400) GTEST_SKIP() << "pydicom test files not installed";
    ScratchDir dir("kelvo-meta");
    // The transfer syntax element of CT_small starts where "UI" follows its tag.
    const size_t ts = source.find("\x02\x00\x10\x00UI"s);
    ASSERT_NE(ts, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t status;
    };
    std::string hugeLength = source;
    // ts + 6 and ts + 7 hold the 16-bit length, after the 4 tag bytes and the 2 VR bytes. 0xFFFF
    // is odd and runs past the end of the file.
    hugeLength[ts + 6] = '\xFF'; // a 16-bit length past the end of the file
    hugeLength[ts + 7] = '\xFF';
    std::string badVR = source;
    // ts + 4 is the first VR byte.
    badVR[ts + 4] = '?';
    std::string sequence = source;
    // A meta element declared as SQ is refused with 302.
    sequence[ts + 4] = 'S';
    sequence[ts + 5] = 'Q';
    const Case cases[] = {
        {"truncated-in-value", source.substr(0, ts + 12), 303},
        {"truncated-in-tag", source.substr(0, ts + 5), 303},
        {"short", source.substr(0, 100), 300},
        {"no-magic", std::string(128, '\0') + "DICX" + source.substr(132), 300},
        {"huge-length", hugeLength, 302}, // an odd length is refused before its size is
        {"sequence", sequence, 302},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        testsupport::writeFile(path, c.bytes);
        int32_t status = 0;
        EXPECT_EQ(KelvoDicomDataHeader::openFile(path.c_str(), status), nullptr) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
    // VR bytes that name no VR are read as the peers read them: the short form, the dictionary's
    // VR.
    {
        const std::string path = dir.file("bad-vr");
        testsupport::writeFile(path, badVR);
        int32_t status = -1;
        std::unique_ptr<KelvoDicomDataHeader> header(KelvoDicomDataHeader::openFile(path.c_str(), status));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(status, 0);
        // The transfer syntax value is still read in full despite the unreadable VR bytes.
        EXPECT_STREQ(header->getStringValueProperty(0x0010), "1.2.840.10008.1.2.1");
    }
    // The whole meta group followed by nothing is a header.
    const std::string path = dir.file("meta-only");
    int32_t status = 0;
    std::unique_ptr<KelvoDicomDataHeader> full(
        KelvoDicomDataHeader::openFile(pydicomFile("CT_small.dcm").c_str(), status));
    ASSERT_NE(full, nullptr);
    // Only the preamble, the magic and the header rewritten from CT_small, with no data set after
    // them.
    testsupport::writeFile(path, std::string(128, '\0') + "DICM" +
                                     capture([&](FILE* f) { full->flushToBinary(f, nullptr); }));
    std::unique_ptr<KelvoDicomDataHeader> metaOnly(KelvoDicomDataHeader::openFile(path.c_str(), status));
    EXPECT_NE(metaOnly, nullptr) << status;
}

TEST(DataFileSet, FlagsTypesAndDirectory) {
    KelvoDicomDataFileSet fs;
    EXPECT_EQ(fs.Error(), 0);
    // A new file set already holds (0004,1212) with the value 0.
    EXPECT_TRUE(fs.HasKey(0x1212));
    EXPECT_EQ(fs.getUSValueProperty(0x1212), 0);
    fs.isConsistent(false);
    // isConsistent(false) stores 65535, and isConsistent(true) stores 0.
    EXPECT_EQ(fs.getUSValueProperty(0x1212), 65535);
    fs.isConsistent(true);
    EXPECT_EQ(fs.getUSValueProperty(0x1212), 0);
    // isActive works the other way round: false stores 0 at (0004,1410), true stores 65535.
    fs.isActive(false);
    EXPECT_TRUE(fs.HasKey(0x1410));
    EXPECT_EQ(fs.getUSValueProperty(0x1410), 0);
    fs.isActive(true);
    EXPECT_EQ(fs.getUSValueProperty(0x1410), 65535);

    // Accepted directory types are stored exactly as given.
    for (const char* ok : {"PATIENT", "STUDY", "PALETTE", "PRIVATE"}) {
        fs.DirectoryType(ok);
        EXPECT_EQ(fs.Error(), 0);
        EXPECT_STREQ(fs.getStringValueProperty(0x1430), ok);
    }
    // Lowercase, unknown and empty types are each refused with 322.
    for (const char* bad : {"patient", "NOTHING", ""}) {
        fs.DirectoryType(bad);
        EXPECT_EQ(fs.Error(), 322) << bad;
    }
    fs.DirectoryType(nullptr);
    EXPECT_EQ(fs.Error(), 322);
    // After the refusals, the last accepted type is still stored.
    EXPECT_STREQ(fs.getStringValueProperty(0x1430), "PRIVATE");

    KelvoDicomDataItemGroup wrong(0x1221);
    // A sequence with the wrong element number is refused with 9, and nothing appears at 0x1220.
    fs.Directory(&wrong);
    EXPECT_EQ(fs.Error(), 9);
    EXPECT_FALSE(fs.HasKey(0x1220));
    KelvoDicomDataItemGroup records(0x1220);
    fs.Directory(&records);
    EXPECT_EQ(fs.Error(), 0);
    EXPECT_TRUE(fs.HasKey(0x1220));
    // A null directory removes 0x1220.
    fs.Directory(nullptr);
    EXPECT_FALSE(fs.HasKey(0x1220));
}

TEST(DataFileSet, BinaryWriteNotesWhereTheOffsetsWent) {
    KelvoDicomDataFileSet fs;
    fs.setULValueProperty(0x1400, 0x11223344);
    fs.setULValueProperty(0x1420, 0x55667788);
    fs.DirectoryType("STUDY");
    for (uint32_t flags : {0u, 0x2u, 0x4u, 0xAu}) {
        FILE* f = std::tmpfile();
        // Ten bytes written ahead of the set make the recorded positions file offsets, so each
        // must exceed 10.
        std::fputs("0123456789", f); // the set does not start at 0
        fs.flushToBinary(f, &flags);
        EXPECT_EQ(fs.Error(), 0);
        // The positions point at the values of (0004,1400) and (0004,1420). The later tag is
        // written later, hence lower > next.
        const int64_t next = fs.nextRecordOffsetPosition(), lower = fs.lowerLevelOffsetPosition();
        ASSERT_GT(next, 10) << flags;
        ASSERT_GT(lower, next) << flags;
        uint8_t v[4];
        auto at = [&](int64_t pos) {
            fseeko(f, pos, SEEK_SET);
            EXPECT_EQ(std::fread(v, 1, 4, f), 4u);
            // Bit 0x4 is read as big endian, and any other flags as little endian.
            return (flags & 0x4) ? (uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3])
                                 : (uint32_t(v[3]) << 24 | uint32_t(v[2]) << 16 | uint32_t(v[1]) << 8 | v[0]);
        };
        // The four bytes at each recorded position are the stored values, so the positions point
        // at the offsets and not at their element headers.
        EXPECT_EQ(at(next), 0x11223344u) << flags;
        EXPECT_EQ(at(lower), 0x55667788u) << flags;
        std::fclose(f);
    }
    // The positions belong to one write: a copy starts without them, and a record without the
    // offsets leaves none.
    KelvoDicomDataFileSet copy(fs);
    EXPECT_EQ(copy.nextRecordOffsetPosition(), 0);
    std::unique_ptr<Kelvo_QTObj> clone(fs.clone());
    EXPECT_EQ(static_cast<KelvoDicomDataFileSet*>(clone.get())->lowerLevelOffsetPosition(), 0);
    fs.RemoveKey(0x1400);
    fs.RemoveKey(0x1420);
    // A write without the two offset elements resets both positions to 0.
    capture([&](FILE* f) { fs.flushToBinary(f, nullptr); });
    EXPECT_EQ(fs.nextRecordOffsetPosition(), 0);
    EXPECT_EQ(fs.lowerLevelOffsetPosition(), 0);

    // Text and XML are the data set's own.
    KelvoDicomDataSet plain(0x0004);
    plain.setUSValueProperty(0x1212, 0);
    KelvoDicomDataFileSet fresh;
    // A fresh file set dumps the same as a plain group 0004 that holds only 1212 = 0.
    EXPECT_EQ(capture([&](FILE* f) { fresh.flushToText(f, 0); }),
              capture([&](FILE* f) { plain.flushToText(f, 0); }));
}

TEST(DataFileSet, BinaryFormMatchesTheDataSetsForPlainElements) {
    KelvoDicomDataFileSet fs;
    KelvoDicomDataSet plain(0x0004);
    // The same elements go in through the base class pointer, so the file set's own write path is
    // compared against the plain set's for identical content.
    for (KelvoDicomDataSet* s : {static_cast<KelvoDicomDataSet*>(&fs), &plain}) {
        s->setUSValueProperty(0x1212, 0);
        s->setULValueProperty(0x1400, 7);
        s->setStringValueProperty(0x1130, "ID");
        KelvoDicomDataItemGroup records(0x1220);
        s->setObjValue(0x1220, &records);
    }
    for (uint32_t flags : {0u, 0x2u, 0x4u, 0x8u}) {
        EXPECT_EQ(capture([&](FILE* f) { fs.flushToBinary(f, &flags); }),
                  capture([&](FILE* f) { plain.flushToBinary(f, &flags); }))
            << flags;
    }
}

TEST(GroupViews, PatientSex) {
    struct Case {
        const char* in;
        const char* stored;
    };
    // F and "female" store F, M and "man" store M, and any other input, the empty string included,
    // stores O.
    const Case cases[] = {{"F", "F"}, {"female", "F"}, {"M", "M"}, {"man", "M"},
                          {"x", "O"}, {"", "O"},       {"O", "O"}};
    for (const Case& c : cases) {
        KelvoDicomDataPatient p;
        p.Sex(c.in);
        EXPECT_STREQ(p.getStringValueProperty(0x0040), c.stored) << c.in;
    }
    KelvoDicomDataPatient p;
    // A null sex stores nothing.
    p.Sex(nullptr);
    EXPECT_FALSE(p.HasKey(0x0040));
}

TEST(GroupViews, ViewOfAnotherGroupIsEmptyAndStaysInItsGroup) {
    KelvoDicomDataSet patientGroup(0x0010);
    patientGroup.setStringValueProperty(0x0010, "Doe^John");
    // A study view over a group 0010 atom reports no error, but it finds nothing there and reports
    // group 0008.
    KelvoDicomDataStudy study(patientGroup.Dictionary(), patientGroup.getRootOfItems());
    EXPECT_EQ(study.Error(), 0);
    EXPECT_EQ(study.count(), 0);
    EXPECT_FALSE(study.HasKey(0x0010));
    EXPECT_EQ(study.groupID(), 0x0008);
    // Written into an item it cannot take the patient group's place.
    KelvoDicomDataItem item;
    // Because the view keeps group 0008, the item refuses to place it under 0x0010 and reports
    // -50.
    item.setObjValue(0x0010, &study);
    EXPECT_EQ(item.Error(), -50);

    KelvoDicomDataSet studyGroup(0x0008);
    studyGroup.setStringValueProperty(0x0020, "20240101");
    // A view over an atom of its own group reads the values already there.
    KelvoDicomDataStudy same(studyGroup.Dictionary(), studyGroup.getRootOfItems());
    EXPECT_STREQ(same.getStringValueProperty(0x0020), "20240101");

    // A null container or an atom that is not a group fails as for the data set.
    KelvoDicomDataImage none(nullptr, 0);
    EXPECT_EQ(none.Error(), -50);
    KelvoDicomDataItemGroup sequence(0x1111);
    // The root of an item group is not a group atom, so construction reports -2108.
    KelvoDicomDataAcquisition notGroup(sequence.Dictionary(), sequence.getRootOfItems());
    EXPECT_EQ(notGroup.Error(), -2108);
}

TEST(GroupViews, NodeAccessorsStoreWithTheDictionaryVR) {
    KelvoDicomDataStudy study;
    KelvoDicomDataAcquisition acq;
    KelvoDicomDataImage image;
    struct Case {
        KelvoDicomDataSet* set;
        // Captureless lambdas convert to plain function pointers, so each row calls its own typed
        // accessor through the base class pointer.
        void (*call)(KelvoDicomDataSet*, KelvoDicomDataNode*);
        uint16_t element;
        const char* vr;
        const char* text;
    };
    const Case cases[] = {
        {&study,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataStudy*>(s)->CharacterSet(n);
         },
         0x0005, "CS", "ISO_IR 100"},
        {&study,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataStudy*>(s)->ImageType(n);
         },
         0x0008, "CS", "ORIGINAL\\PRIMARY"},
        {&study,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataStudy*>(s)->PerformingPhysician(n);
         },
         0x1050, "PN", "Doe^Jane"},
        {&acq,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataAcquisition*>(s)->SoftwareVersion(n);
         },
         0x1020, "LO", "1.0"},
        {&acq,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataAcquisition*>(s)->LastCalibrationDate(n);
         },
         0x1200, "DA", "20200101"},
        {&acq,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataAcquisition*>(s)->LastCalibrationTime(n);
         },
         0x1201, "TM", "101010"},
        {&image,
         [](KelvoDicomDataSet* s, KelvoDicomDataNode* n) {
             static_cast<KelvoDicomDataImage*>(s)->ImageComments(n);
         },
         0x4000, "LT", "note"},
    };
    for (const Case& c : cases) {
        // A null node and a default-constructed, invalid node are each refused with -50, and
        // neither stores anything.
        c.call(c.set, nullptr);
        EXPECT_EQ(c.set->Error(), -50);
        KelvoDicomDataNode invalid;
        c.call(c.set, &invalid);
        EXPECT_EQ(c.set->Error(), -50);
        EXPECT_FALSE(c.set->HasKey(c.element));
        // A node built with the dictionary's VR is stored and reads back as the same text.
        KelvoDicomDataNode node(c.vr);
        node.strValue(c.text);
        c.call(c.set, &node);
        EXPECT_EQ(c.set->Error(), 0) << std::hex << c.element;
        EXPECT_STREQ(c.set->getStringValueProperty(c.element), c.text);
    }
}

TEST(GroupViews, PatientAndImageAnonymisation) {
    KelvoDicomDataPatient p;
    p.setStringValueProperty(0x0010, "Doe^John");
    p.setStringValueProperty(0x0020, "PID-12345");
    p.setStringValueProperty(0x1040, "1 Main St");
    p.setStringValueProperty(0x0040, "M");
    // GroupLengthRefresh adds element 0, so its removal by anonymize can be checked.
    p.GroupLengthRefresh(false);
    EXPECT_EQ(p.anonymize(), 0);
    EXPECT_FALSE(p.HasKey(0));
    // The name becomes X's around '^', the ID becomes a 14-character stamp, and the address "1
    // Main St" becomes nine X's, spaces and digits included. Sex is kept.
    EXPECT_STREQ(p.getStringValueProperty(0x0010), "XXX^XXXX");
    EXPECT_TRUE(isStamp(p.getStringValueProperty(0x0020))) << p.getStringValueProperty(0x0020);
    EXPECT_STREQ(p.getStringValueProperty(0x1040), "XXXXXXXXX");
    EXPECT_STREQ(p.getStringValueProperty(0x0040), "M");

    // Absent identifiers stay absent.
    KelvoDicomDataPatient bare;
    bare.setStringValueProperty(0x0010, "A");
    // Anonymising creates none of the identifiers that were missing.
    EXPECT_EQ(bare.anonymize(), 0);
    EXPECT_FALSE(bare.HasKey(0x0020));
    EXPECT_FALSE(bare.HasKey(0x1040));

    KelvoDicomDataImage image;
    image.setStringValueProperty(0x0010, "S1");
    image.setStringValueProperty(0x0013, "4");
    EXPECT_EQ(image.anonymize(), 0);
    // The image's 0x0010 becomes a stamp, and 0x0013 is kept.
    EXPECT_TRUE(isStamp(image.getStringValueProperty(0x0010)));
    EXPECT_STREQ(image.getStringValueProperty(0x0013), "4");

    // The file set anonymises as a data set.
    KelvoDicomDataFileSet fs;
    fs.GroupLengthRefresh(false);
    // The file set also drops its group length when anonymised.
    EXPECT_EQ(fs.anonymize(), 0);
    EXPECT_FALSE(fs.HasKey(0));
}

TEST(GroupViews, NamesClonesAndCopies) {
    KelvoDicomDataFileSet fs;
    KelvoDicomDataStudy study;
    KelvoDicomDataPatient patient;
    KelvoDicomDataAcquisition acq;
    KelvoDicomDataImage image;
    struct Case {
        KelvoDicomDataSet* set;
        const char* name;
        uint16_t group;
    };
    // Each view class and the group it works on.
    const Case cases[] = {{&fs, "KelvoDicomDataFileSet", 0x0004},
                          {&study, "KelvoDicomDataStudy", 0x0008},
                          {&patient, "KelvoDicomDataPatient", 0x0010},
                          {&acq, "KelvoDicomDataAcquisition", 0x0018},
                          {&image, "KelvoDicomDataImage", 0x0020}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.set->qtObjName(), c.name);
        EXPECT_EQ(c.set->groupID(), c.group);
        EXPECT_TRUE(c.set->isA(c.name));
        EXPECT_TRUE(c.set->isA("KelvoDicomDataSet"));
        EXPECT_TRUE(c.set->isA("Kelvo_Dictionary"));
        // A marker element lets the test check that clones carry the content.
        c.set->setUSValueProperty(0x7777, 3);
        // clone returns a new object of the same class, which the unique_ptr owns.
        std::unique_ptr<Kelvo_QTObj> clone(c.set->clone());
        ASSERT_NE(clone, nullptr);
        EXPECT_STREQ(clone->qtObjName(), c.name);
        auto* copy = static_cast<KelvoDicomDataSet*>(clone.get());
        EXPECT_EQ(copy->getUSValueProperty(0x7777), 3);
        EXPECT_EQ(copy->groupID(), c.group);
    }
    // Copy takes only its own class and keeps working on its own group afterwards.
    KelvoDicomDataPatient target;
    // Copy ignores a source of another class.
    target.Copy(study);
    EXPECT_FALSE(target.HasKey(0x7777));
    target.Copy(patient);
    EXPECT_EQ(target.getUSValueProperty(0x7777), 3);
    target.setUSValueProperty(0x7778, 4);
    EXPECT_EQ(target.getUSValueProperty(0x7778), 4);
    // The target holds every entry of patient plus 0x7778.
    EXPECT_EQ(target.count(), patient.count() + 1);
}

TEST(DataSetFactory, MakesTheViewOfEachGroup) {
    struct Case {
        uint16_t group;
        const char* name;
    };
    // Groups with a view class get that class, and 0028 gets KelvoDicomDataImagePixel. Groups
    // 0000, 0002, 0009 and 7FE0 have no view class in the factory and get a plain data set.
    const Case cases[] = {
        {0x0002, "KelvoDicomDataSet"},     {0x0004, "KelvoDicomDataFileSet"},
        {0x0008, "KelvoDicomDataStudy"},   {0x0009, "KelvoDicomDataSet"},
        {0x0010, "KelvoDicomDataPatient"}, {0x0018, "KelvoDicomDataAcquisition"},
        {0x0020, "KelvoDicomDataImage"},   {0x0028, "KelvoDicomDataImagePixel"},
        {0x0000, "KelvoDicomDataSet"},     {0x7FE0, "KelvoDicomDataSet"},
    };
    for (const Case& c : cases) {
        KelvoDicomDataSet source(c.group);
        source.setUSValueProperty(0x7777, 5);
        // The coordinate names the source's dictionary and its root group atom.
        Kelvo_AtomCoord coord(source.Dictionary(), source.getRootOfItems());
        int32_t status = -1;
        // The factory returns an owned set of the class the group calls for. It reaches the
        // source's content, since the marker reads back as 5.
        std::unique_ptr<KelvoDicomDataSet> set(DicmUtils_DataSetFactory(coord, status));
        ASSERT_NE(set, nullptr) << c.group;
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(set->qtObjName(), c.name) << std::hex << c.group;
        EXPECT_EQ(set->groupID(), c.group);
        EXPECT_EQ(set->getUSValueProperty(0x7777), 5);
    }
    Kelvo_AtomCoord invalid;
    int32_t status = 0;
    // A default coordinate gives null and 321.
    EXPECT_EQ(DicmUtils_DataSetFactory(invalid, status), nullptr);
    EXPECT_EQ(status, 321);
    KelvoDicomDataItem item;
    Kelvo_AtomCoord notGroup(item.Dictionary(), item.getRootOfItems());
    // An item's root is not a group atom, so the factory gives null and -2108.
    EXPECT_EQ(DicmUtils_DataSetFactory(notGroup, status), nullptr);
    EXPECT_EQ(status, -2108);

    // Items hand out their data sets through the factory.
    KelvoDicomDataImagePixel pixel;
    pixel.setUSValueProperty(0x0010, 64);
    item.setObjValue(0x0028, &pixel);
    // The item hands out its data set through the factory, so group 0028 comes back as an image
    // pixel set.
    std::unique_ptr<Kelvo_QTObj> back(item.getObjValue(0x0028));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isA("KelvoDicomDataImagePixel"));
    EXPECT_EQ(static_cast<KelvoDicomDataImagePixel*>(back.get())->getUSValueProperty(0x0010), 64);
}

} // namespace
