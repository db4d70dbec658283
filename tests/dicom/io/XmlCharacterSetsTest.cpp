// Text of every character set in the XML dump: each text value of a character-set-dependent VR,
// read back by an XML parser, equals pydicom's decoded value, in pydicom's character-set files and
// in files made here in every defined term and code-extension combination, in data sets and in
// items that declare their own set or inherit it. CR, LF, TAB and markup come back exactly.
#include "KelvoDicomDataTree.h"
#include "KelvoDicomUtils.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The start of every peer script here: a data set saved as a Secondary Capture file in explicit
// VR little endian, and the choice between making files and checking a dump.
const char* const kSavePeer = R"PY(
import os, sys
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

def save(ds, path):
    ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)

def make_or_check(make, check):
    # make FOLDER, or check FILE XML.
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
)PY";

// make FOLDER: one file for each set (flat FOLDER: the sets without code extensions, no
// items); compare DICOM XML: every difference from pydicom, then the
// counts; same XML XML: every difference between two dumps, then the counts.
const std::string kPeer = std::string(kSavePeer) + R"PY(
import sys, json, re
import pydicom.charset

DEPENDENT = {'SH', 'LO', 'ST', 'LT', 'UT', 'PN', 'UC'}

# Texts in each set's repertoire: a name of three component groups where the set has them.
SETS = [
    ('ISO_IR 100', 'Buc^Jérôme', 'Ça coûte ½ €'.replace('€', 'E')),
    ('ISO_IR 101', 'Wędrowski^Dvořák', 'Łódź Žluťoučký'),
    ('ISO_IR 109', 'Ġużeppi^Ħasan', 'Ċirkewwa ŝi ĝi'),
    ('ISO_IR 110', 'Āžuols^Ģirts', 'Ķemeri Ņ ŧ'),
    ('ISO_IR 126', 'Διονυσιος^Ωμέγα', 'Αθήνα'),
    ('ISO_IR 127', 'قباني^لنزار', 'مستشفى'),
    ('ISO_IR 138', 'שרון^דבורה', 'בית חולים'),
    ('ISO_IR 144', 'Люкceмбypг^Ёжик', 'Больница №1'),
    ('ISO_IR 148', 'Çağrı^Şükrü', 'İstanbul ğış'),
    ('ISO_IR 166', 'ประเทศ^ไทย', 'โรงพยาบาล'),
    ('ISO_IR 13', 'ﾔﾏﾀﾞ^ﾀﾛｳ', 'ｶﾞｲﾗｲ'),
    ('ISO_IR 192', 'Wang^XiaoDong=王^小東=', 'Grüße 😀 Ω'),
    ('GB18030', 'Wang^XiaoDong=王^小东=', '医院 𠀀'),
    ('GBK', 'Wang^XiaoDong=王^小东=', '北京医院'),
    ('ISO 2022 IR 6\\ISO 2022 IR 87', 'Yamada^Tarou=山田^太郎=やまだ^たろう', '東京都 病院'),
    ('ISO 2022 IR 13\\ISO 2022 IR 87', 'ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう', 'ﾋﾞｮｳｲﾝ 病院'),
    ('ISO 2022 IR 6\\ISO 2022 IR 159', 'Ume^Ko=丂^乚', '乚丂'),
    ('\\ISO 2022 IR 149', 'Hong^Gildong=洪^吉洞=홍^길동', '서울 병원'),
    ('\\ISO 2022 IR 58', 'Zhang^XiaoDong=张^小东=', '北京 医院'),
    ('ISO 2022 IR 100\\ISO 2022 IR 144', 'Müller^Jörg=Мюллер^Йорг', 'Straße Улица'),
    ('ISO 2022 IR 100\\ISO 2022 IR 126', 'Papadopoulos^Élise=Παπαδόπουλος^Ελίζα', 'Ωμέγα à'),
    ('ISO 2022 IR 101\\ISO 2022 IR 148', 'Dvořák=Çağrı', 'ř ğ'),
    ('ISO 2022 IR 6\\ISO 2022 IR 138\\ISO 2022 IR 127', 'Cohen^Dana=כהן^דנה=كوهين', 'שלום سلام'),
    ('ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 149', 'Kim=金^山田=김', '東京 서울'),
    ('ISO 2022 IR 109\\ISO 2022 IR 110\\ISO 2022 IR 166', 'Ħ=Ģ=ไทย', 'ĉ ŧ ก'),
]

def with_controls(charset_name, text):
    # Each line and each cell is encoded on its own: after a control character every reader
    # starts again in the first set, which pydicom's encoder does not expect.
    encodings = pydicom.charset.convert_encodings(charset_name.split('\\'))
    return b''.join(p.encode('ascii') if p in '\r\n\t' else
                    pydicom.charset.encode_string(p, encodings)
                    for p in re.split('([\r\n\t])', text) if p)

def text_elements(ds, charset_name, name, text):
    ds.SpecificCharacterSet = charset_name.split('\\') if '\\' in charset_name else charset_name
    if charset_name == 'ISO_IR 13':
        # pydicom's own encoder loses half-width Katakana after the first value: the bytes are
        # made here.
        raw_elements(ds, name, text, 'shift_jis')
        return
    ds.PatientName = name
    ds.OtherPatientNames = [name, name.split('=')[0] + 'B']
    ds.InstitutionName = text
    ds.StudyDescription = text[:60]
    ds.add_new(0x00104000, 'LT', with_controls(charset_name, 'L1 ' + text + '\r\nL2\t<&>"\'\nL3\r'))
    ds.add_new(0x00081030, 'LO', text)
    ds.add_new(0x00204000, 'LT', with_controls(charset_name, text + '\r\n' + text))
    ds.add_new(0x00324000, 'ST', with_controls(charset_name, '\t' + text))
    ds.add_new(0x00400280, 'ST', text)
    ds.add_new(0x00081080, 'LO', [text, text + ' 2'])
    ds.add_new(0x00189004, 'CS', 'RESEARCH')

def raw_elements(ds, name, text, codec):
    e = lambda v: v.encode(codec)
    ds.add_new(0x00100010, 'PN', e(name))
    ds.add_new(0x00101001, 'PN', e(name) + b'\\' + e(name.split('=')[0] + 'B'))
    ds.add_new(0x00080080, 'LO', e(text))
    ds.add_new(0x00081030, 'LO', e(text[:60]))
    ds.add_new(0x00104000, 'LT', e('L1 ' + text + '\r\nL2\t<&>"\'\nL3\r'))
    ds.add_new(0x00204000, 'LT', e(text + '\r\n' + text))
    ds.add_new(0x00324000, 'ST', e('\t' + text))
    ds.add_new(0x00400280, 'ST', e(text))
    ds.add_new(0x00081080, 'LO', e(text) + b'\\' + e(text + ' 2'))
    ds.add_new(0x00189004, 'CS', 'RESEARCH')

def make(folder, flat=False):
    for k, (charset_name, name, text) in enumerate(SETS):
        if flat and charset_name.startswith(('ISO 2022', '\\')):
            continue
        ds = Dataset()
        text_elements(ds, charset_name, name, text)
        # An item in another set, with an item of its own that inherits it; an item that
        # inherits the data set's.
        other = SETS[(k + 7) % len(SETS)]
        inner = Dataset()
        inner.PatientName = other[1]
        inner.add_new(0x00081030, 'LO', other[2])
        item = Dataset()
        text_elements(item, other[0], other[1], other[2])
        item.ReferencedPatientSequence = Sequence([inner])
        plain = Dataset()
        plain.PatientName = name
        plain.add_new(0x00081030, 'LO', text)
        if not flat:
            ds.add_new(0x00400275, 'SQ', Sequence([item, plain]))
        save(ds, os.path.join(folder, 'cs%02d.dcm' % k))

def values(ds, out):
    for elem in ds:
        if elem.VR == 'SQ':
            for item in elem.value:
                values(item, out)
        elif elem.VR in DEPENDENT:
            v = elem.value
            if isinstance(v, (list, pydicom.multival.MultiValue)):
                s = '\\'.join(str(x) for x in v)
            else:
                s = '' if v is None else str(v)
            out.append(['%04X%04X' % (elem.tag.group, elem.tag.elem), elem.VR, s])


def xml_values(path):
    import xml.etree.ElementTree as ET
    out = []
    def walk(node):
        for ds in node.findall('Dataset'):
            group = ds.get('id')
            for child in ds:
                if child.tag == 'Sequence':
                    for item in child.findall('Item'):
                        walk(item)
                elif child.tag == 'Element' and child.get('vr') in DEPENDENT:
                    value = child.find('Data/Value')
                    out.append([group + child.get('id'), child.get('vr'),
                                '' if value is None else (value.text or '')])
    walk(ET.parse(path).getroot().find('DATASET_LIST'))
    return out

def padless(vr, text):
    # The dump keeps the padding that pydicom takes off each value, and a name's empty last
    # component groups, which pydicom leaves out.
    if vr == 'PN':
        return '\\'.join(v.rstrip('\0 ').rstrip('=') for v in text.split('\\'))
    if vr in ('SH', 'LO', 'UC'):
        return '\\'.join(v.rstrip('\0 ') for v in text.split('\\'))
    return text.rstrip('\0 ')

if __name__ == '__main__':
    if sys.argv[1] in ('make', 'flat'):
        make(sys.argv[2], sys.argv[1] == 'flat')
    elif sys.argv[1] == 'same':
        # Two dumps of one content in different sets: every text value alike, padding aside.
        a, b = xml_values(sys.argv[2]), xml_values(sys.argv[3])
        for x, y in zip(a, b):
            if x[0] != y[0] or padless(x[1], x[2]) != padless(y[1], y[2]):
                print('%s %s: %r, %s %r' % (x[0], x[1], x[2], y[0], y[2]))
        print('%d values, %d in the other' % (len(a), len(b)))
    else:
        ours, theirs = xml_values(sys.argv[3]), []
        values(pydicom.dcmread(sys.argv[2]), theirs)
        # Private elements: their VR is what pydicom's private dictionary says, unknown to ours.
        ours = [v for v in ours if int(v[0][:4], 16) % 2 == 0]
        theirs = [v for v in theirs if int(v[0][:4], 16) % 2 == 0]
        for o, t in zip(ours, theirs):
            if o[0] != t[0] or padless(o[1], o[2]) != t[2]:
                print('%s %s: xml %r, pydicom %s %r' % (o[0], o[1], o[2], t[0], t[2]))
        print('%d values, %d in pydicom' % (len(ours), len(theirs)))
)PY";

std::string shellQuoted(const std::string& s) {
    return "'" + s + "'";
}

// What the peer says of our XML dump of `path`: "" and the counts when every value agrees.
std::string compareDump(const testsupport::ScratchDir& dir, const std::string& script,
                        const std::string& path, size_t& values) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    if (!tree || tree->readError() != 0) return "not read";
    const std::string xml = dir.file("dump.xml");
    tree->toXmlFile(xml.c_str());
    if (tree->Error() != 0) return "dump failed " + std::to_string(tree->Error());
    std::string said = testsupport::run("/usr/bin/python3 " + shellQuoted(script) + " compare " +
                                        shellQuoted(path) + " " + shellQuoted(xml) + " 2>&1");
    const size_t last = said.rfind('\n', said.size() - 2);
    const std::string counts = said.substr(last == std::string::npos ? 0 : last + 1);
    values = size_t(std::atol(counts.c_str()));
    const size_t in = counts.find(" values, ");
    if (in == std::string::npos || counts.substr(0, in) + " in pydicom\n" != counts.substr(in + 9) ||
        last != std::string::npos)
        return said;
    return "";
}

// The files of `folder` whose names end in `extension` (every file when it is empty), in name
// order so that failures come in the same order on every run.
std::vector<fs::path> sortedFiles(const fs::path& folder, const std::string& extension = "") {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (extension.empty() || e.path().extension() == extension) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every file's dump agrees with the peer, each with at least `fewestValues` values compared.
void expectDumpsAsPeerReads(const testsupport::ScratchDir& dir, const std::string& script,
                            const std::vector<fs::path>& files, size_t fewestValues) {
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        size_t values = 0;
        EXPECT_EQ(compareDump(dir, script, file.string(), values), "");
        EXPECT_GE(values, fewestValues);
    }
}

} // namespace

TEST(XmlCharacterSets, PydicomsCharacterSetFilesReadAsPydicomReadsThem) {
    testsupport::ScratchDir dir("xml-charsets-corpus");
    const std::string script = testsupport::writePeerScript(dir, kPeer.c_str());
    const fs::path folder = fs::path(testsupport::pydicomTestFiles()).parent_path() / "charset_files";
    const std::vector<fs::path> files = sortedFiles(folder, ".dcm");
    ASSERT_GE(files.size(), 17u);
    expectDumpsAsPeerReads(dir, script, files, 1);
}

TEST(XmlCharacterSets, EveryDefinedTermAndCombinationInDataSetsAndItems) {
    testsupport::ScratchDir dir("xml-charsets-made");
    const std::string folder = testsupport::makePeerFixtures(dir, kPeer.c_str(), "make");
    ASSERT_FALSE(folder.empty());
    const std::string script = dir.file("peer.py");
    const std::vector<fs::path> files = sortedFiles(folder);
    ASSERT_EQ(files.size(), 25u);
    expectDumpsAsPeerReads(dir, script, files, 22);
}

// DCMTK as a second reader of the sets without code extensions: dcmconv turns each file into
// UTF-8 through its own conversion, and our dump of that file says what our dump of the original
// says. (DCMTK's conversion has no code extensions, and converts an item's text in the set of
// its data set, not in the item's own: the files with those are pydicom's alone.)
TEST(XmlCharacterSets, DcmtksUTF8ConversionDumpsAlike) {
    testsupport::ScratchDir dir("xml-charsets-dcmtk");
    const std::string folder = testsupport::makePeerFixtures(dir, kPeer.c_str(), "flat");
    ASSERT_FALSE(folder.empty());
    const std::string script = dir.file("peer.py");
    const std::vector<fs::path> files = sortedFiles(folder);
    ASSERT_EQ(files.size(), 14u);
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        // ISO_IR 13: DCMTK turns every 0x5C into a YEN SIGN, the "\\" between values too, which
        // ends the element's values; pydicom and we keep the separator (compared above).
        if (name == "cs10.dcm") continue;
        const std::string original = folder + "/" + name, converted = dir.file("u8-" + name);
        int status = -1;
        const std::string said = testsupport::run(
            "dcmconv +U8 " + shellQuoted(original) + " " + shellQuoted(converted) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << said;
        std::vector<std::string> dumps;
        for (const std::string& path : {original, converted}) {
            std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
            ASSERT_TRUE(tree && tree->readError() == 0);
            dumps.push_back(dir.file("dump" + std::to_string(dumps.size()) + ".xml"));
            tree->toXmlFile(dumps.back().c_str());
            ASSERT_EQ(tree->Error(), 0);
        }
        EXPECT_NE(testsupport::readFile(converted).find("ISO_IR 192"), std::string::npos);
        const std::string compared =
            testsupport::run("/usr/bin/python3 " + shellQuoted(script) + " same " + shellQuoted(dumps[0]) +
                             " " + shellQuoted(dumps[1]) + " 2>&1");
        EXPECT_TRUE(compared.size() > 24 && compared.find('\n') == compared.size() - 1 &&
                    compared.substr(0, compared.find(' ')) + " in the other\n" ==
                        compared.substr(compared.find(", ") + 2))
            << compared;
    }
}

// Text dumps stay byte-exact: the escapes and the bytes of the set are written as the file has them.
TEST(XmlCharacterSets, TextDumpKeepsTheFilesBytes) {
    testsupport::ScratchDir dir("xml-charsets-text");
    const std::string path =
        (fs::path(testsupport::pydicomTestFiles()).parent_path() / "charset_files" / "chrH31.dcm").string();
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0);
    tree->toTextFile(dir.file("dump.txt").c_str());
    ASSERT_EQ(tree->Error(), 0);
    EXPECT_NE(
        testsupport::readFile(dir.file("dump.txt"))
            .find("[Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B]"),
        std::string::npos);
}

// Bytes that no set reads, and sets that the value does not name, still give well-formed text.
TEST(XmlCharacterSets, BytesNoSetReadsBecomeReplacementCharacters) {
    struct Case {
        const char* charset;
        const char* vr;
        std::string bytes;
        const char* xml;
    };
    const Case cases[] = {
        // No set: one reading for the whole value, UTF-8 only when all of it is.
        {nullptr, "LO", "A\xE9\xC3\xA9\x01\x85\t\r\n<",
         "A\xC3\xA9\xC3\x83\xC2\xA9&#xFFFD;&#x85;&#x9;&#xD;&#xA;&lt;"},
        {nullptr, "PN", "\xC3\xA9\\\xCE\xA9=\xF0\x9F\x98\x80", "\xC3\xA9\\\xCE\xA9=\xF0\x9F\x98\x80"},
        {nullptr, "LO", "\xB1\xE8\xC5\xC2\xB9\xFC", "\xC2\xB1\xC3\xA8\xC3\x85\xC3\x82\xC2\xB9\xC3\xBC"},
        {"ISO_IR 192", "LO", "\xF0\x9F\x98\x80\xFF.", "\xF0\x9F\x98\x80\xEF\xBF\xBD."},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "PN", "\x1b$B;3\x1b(B\x1b$B;", "\xE5\xB1\xB1R"},
        {"\\ISO 2022 IR 149", "LO", "\x1b$)C\xC8\xAB\xB1", "\xED\x99\x8D\xEF\xBF\xBD"},
        {"\\ISO 2022 IR 149", "LO", "\xC8\xAB", "\xC3\x88\xC2\xAB"},
        {"ISO_IR 100", "CS", "\xE9", "\xC3\xA9"},
        {"ISO_IR 144", "SH", "\xB1\x1b-A\xE9", "\xD0\x91&#xFFFD;-A\xD1\x89"},
        {"UNKNOWN", "LO", "\xC3\xA9", "\xC3\xA9"},
        // UTF-8 that encodes no character: beyond U+10FFFF, five-byte and overlong forms,
        // surrogates, FE and FF, and a character cut short (one U+FFFD for each piece).
        {"ISO_IR 192", "LO",
         "a\xF4\x90\x80\x80"
         "b",
         "aRRRRb"},
        {"ISO_IR 192", "LT", "\xF8\x88\x80\x80\x80", "RRRRR"},
        {"ISO_IR 192", "PN", "\xC0\xAF^\xE0\x80\xAF", "RR^RRR"},
        {"ISO_IR 192", "ST", "\xED\xA0\x80\xFE\xFF", "RRRRR"},
        {"ISO_IR 192", "UT",
         "\xE2\x82"
         "A\xE2\x82",
         "RAR"},
        {"ISO_IR 192", "UC", "\xF4\x8F\xBF\xBF\xC2\x80\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF&#x80;&#xFFFD;"},
        // The C0 controls that XML cannot carry, after any conversion.
        {"ISO_IR 192", "LO", "\x01\x08\x0B\x0C\x1B\x7F", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#x7F;"},
        // Four bytes beyond U+10FFFF are one piece; a byte FF, and a lead byte whose next bytes
        // make no character, are pieces of their own, and the reading goes on after them.
        {"GB18030", "LO", "\x81\x30\x81\x30\xD6\xD0\xE3\x32\x9A\x36.\xFF\x81\x30", "&#x80;\xE4\xB8\xADR.RR0"},
        // ISO_IR 13 is JIS X 0201: no byte outside 0xA1-0xDF starts a two-byte character.
        {"ISO_IR 13", "LO",
         "A\x84"
         "B\xC8",
         "AR"
         "B\xEF\xBE\x88"},
        // A code of a two-byte set that the set leaves empty is one piece.
        {"\\ISO 2022 IR 149", "LO", "\x1b$)C\xA2\xE9\xC8\xAB", "R\xED\x99\x8D"},
        {"GBK", "LO", "\xA1\x40\xD6\xD0", "R\xE4\xB8\xAD"},
        // An escape sequence nobody defined, whole or cut short, is one piece.
        {"ISO 2022 IR 100\\ISO 2022 IR 166", "LO", "\x1b$)X\xE9\x1b(", "R\xC3\xA9R"},
        {"GBK", "LO", "\xD6\xD0\xFF\x01", "\xE4\xB8\xADR&#xFFFD;"},
        {"ISO_IR 100", "LO", "\x85\xFF\x01", "&#x85;\xC3\xBF&#xFFFD;"},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "LO", "\x1b$B\x29\x21\x1b(B.", "R."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset ? c.charset : "none") + " " + c.vr);
        DicomTextCharsetScope scope(c.charset);
        std::string out, xml;
        DicomUtils_XmlEscapeText(out, c.bytes.data(), c.bytes.size(), c.vr);
        // "R" stands for U+FFFD in the table.
        for (const char* p = c.xml; *p; ++p)
            xml += *p == 'R' ? std::string("\xEF\xBF\xBD") : std::string(1, *p);
        EXPECT_EQ(out, xml);
    }
}

// In the sets without code extensions a control byte, ESC included, is a piece of one byte: the
// characters after it are kept, ASCII or of the set, whichever byte it is and wherever it stands.
// Nothing designates there, not even an escape defined for the sets with code extensions: what
// follows it stays in the value's own set, as pydicom reads it. The sets with code extensions
// read an escape nobody defined as one piece (above).
TEST(XmlCharacterSets, ControlBytesKeepTheCharactersAfterThemInSetsWithoutCodeExtensions) {
    struct Set {
        const char* charset;
        std::string character; // one character of the set
        std::string utf8;      // ... as UTF-8
    };
    const Set sets[] = {
        {nullptr, "\xC3\xA9", "\xC3\xA9"},       {"ISO_IR 6", "\xE9", "\xC3\xA9"},
        {"ISO_IR 100", "\xE9", "\xC3\xA9"},      {"ISO_IR 101", "\xB1", "\xC4\x85"},
        {"ISO_IR 109", "\xA1", "\xC4\xA6"},      {"ISO_IR 110", "\xA1", "\xC4\x84"},
        {"ISO_IR 144", "\xB1", "\xD0\x91"},      {"ISO_IR 127", "\xC7", "\xD8\xA7"},
        {"ISO_IR 126", "\xC1", "\xCE\x91"},      {"ISO_IR 138", "\xE0", "\xD7\x90"},
        {"ISO_IR 148", "\xDD", "\xC4\xB0"},      {"ISO_IR 166", "\xA1", "\xE0\xB8\x81"},
        {"ISO_IR 13", "\xB1", "\xEF\xBD\xB1"},   {"ISO_IR 192", "\xCE\xA9", "\xCE\xA9"},
        {"GB18030", "\xD6\xD0", "\xE4\xB8\xAD"}, {"GBK", "\xD6\xD0", "\xE4\xB8\xAD"},
    };
    std::vector<uint8_t> controls;
    for (unsigned c = 0; c < 0x20; ++c)
        controls.push_back(uint8_t(c));
    controls.push_back(0x7F);
    // What the XML holds for each: a reference, or U+FFFD for those no XML document can carry.
    auto xmlOf = [](uint8_t c) -> std::string {
        if (c == '\t' || c == '\n' || c == '\r' || c == 0x7F) {
            char ref[8];
            std::snprintf(ref, sizeof ref, "&#x%X;", unsigned(c));
            return ref;
        }
        return "&#xFFFD;";
    };
    for (const Set& set : sets) {
        DicomTextCharsetScope scope(set.charset);
        for (const char* vr : {"LO", "PN", "LT"}) {
            for (const uint8_t c : controls) {
                SCOPED_TRACE(std::string(set.charset ? set.charset : "none") + " " + vr + " control " +
                             std::to_string(c));
                const std::string control(1, char(c)), x = xmlOf(c);
                // Before ASCII, before a character of the set, before bytes that would end an
                // escape sequence ("(b", "$)Z"), twice in a row, and at both ends.
                const std::string bytes = control + "a" + control + "b" + control + set.character + control +
                                          "(b" + control + "$)Z" + control + control + "c" + control;
                const std::string xml =
                    x + "a" + x + "b" + x + set.utf8 + x + "(b" + x + "$)Z" + x + x + "c" + x;
                std::string out;
                DicomUtils_XmlEscapeText(out, bytes.data(), bytes.size(), vr);
                EXPECT_EQ(out, xml);
            }
        }
    }
    // Escapes that designate a set where there are code extensions, each before ASCII and a
    // character of the value's set: dcm2xml keeps the text after the ESC in that set.
    testsupport::ScratchDir dir("xml-escapes-without-extensions");
    const char* const escapes[] = {"$B", "(J", ")I", "-A", "-L", "$)C", "$)A", "$(D", "(B"};
    std::string arguments = "'" + dir.path().string() + "'";
    std::vector<std::string> ours;
    for (const Set& set : sets) {
        // dcm2xml converts no value of bytes beyond ASCII without a set that holds them.
        if (!set.charset || std::string(set.charset) == "ISO_IR 6") continue;
        DicomTextCharsetScope scope(set.charset);
        arguments += std::string(" '") + set.charset + "'";
        for (const char* escape : escapes) {
            const std::string bytes = "ab\x1b" + std::string(escape) + "0!cd" + set.character;
            std::string out;
            DicomUtils_XmlEscapeText(out, bytes.data(), bytes.size(), "LO");
            for (size_t at; (at = out.find("&#xFFFD;")) != std::string::npos;)
                out.replace(at, 8, "\xEF\xBF\xBD");
            ours.push_back(out);
            std::string hex;
            for (unsigned char b : bytes) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            arguments += " " + hex;
        }
    }
    // A file for each set with its values in private LO elements, read by dcm2xml converting to
    // UTF-8: each value on a line, the ESC (which XML cannot carry) as U+FFFD.
    int status = -1;
    const std::string script = R"PY(
import html, os, re, subprocess, sys, warnings
warnings.filterwarnings('ignore')
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
folder, args, per = sys.argv[1], sys.argv[2:], )PY" +
                               std::to_string(std::size(escapes)) +
                               R"PY(
for k in range(0, len(args), per + 1):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    ds.file_meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.66.1'
    ds.SpecificCharacterSet = args[k]
    ds.add_new(0x00110010, 'LO', 'SYLMARK TEST')
    for i, hex in enumerate(args[k + 1:k + 1 + per]):
        ds.add_new(0x00111000 + i, 'LO', bytes.fromhex(hex))
    path = os.path.join(folder, 'set%d.dcm' % k)
    ds.save_as(path, write_like_original=False)
    xml = subprocess.run(['dcm2xml', '+U8', path], capture_output=True).stdout
    for m in re.finditer(rb'<element tag="0011,10..".*?>(.*?)</element>', xml, re.S):
        text = html.unescape(m.group(1).decode('utf-8', 'replace'))
        sys.stdout.buffer.write(text.replace('\x1b', '\ufffd').encode('utf-8') + b'\n')
)PY";
    const std::string said =
        testsupport::peerOutput(testsupport::writePeerScript(dir, script.c_str()), arguments, &status);
    ASSERT_EQ(status, 0) << said;
    std::vector<std::string> theirs;
    for (size_t from = 0, to; (to = said.find('\n', from)) != std::string::npos; from = to + 1)
        theirs.push_back(said.substr(from, to - from));
    ASSERT_EQ(theirs.size(), ours.size()) << said;
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << i;
}

namespace {

// make FOLDER: a file for each set whose text elements (in the data set and in an item) hold
// bytes that are no characters of UTF-8, with the controls XML cannot carry; check FILE XML: the
// XML must parse, and under ISO_IR 192 and ISO_IR 100 each value must be what Python's decoder
// makes of the bytes (U+FFFD for each piece that is no character, and for those controls).
const std::string kBadBytesPeer = std::string(kSavePeer) + R"PY(
import sys
import xml.etree.ElementTree as ET

BAD = [b'a\xf4\x90\x80\x80b', b'\xf8\x88\x80\x80\x80', b'\xc0\xaf^\xe0\x80\xaf', b'\xed\xa0\x80\xfe\xff',
       b'ok \xc3\xa9 \xe2\x82', b'\x01\x02\x08\x0b\x0c\x1f\x7f\x85', b'\xef\xbf\xbe<\xef\xbf\xbf&',
       b'\xf4\x8f\xbf\xbf\xd6\xd0\x81\x30\x81\x30\xff\x1b$B\x29\x21']
ELEMENTS = [(0x00080080, 'LO'), (0x00081030, 'LO'), (0x00100010, 'PN'), (0x00104000, 'LT'),
            (0x00204000, 'LT'), (0x00324000, 'LT'), (0x00400280, 'ST'), (0x0040A160, 'UT')]
SETS = ['ISO_IR 192', 'ISO_IR 100', 'GB18030', 'GBK', 'ISO 2022 IR 6\\ISO 2022 IR 87',
        '\\ISO 2022 IR 149', 'ISO_IR 13', '']

def texts(ds, cs):
    if cs:
        ds.SpecificCharacterSet = cs.split('\\') if '\\' in cs else cs
    for (tag, vr), value in zip(ELEMENTS, BAD):
        ds.add_new(tag, vr, value + (b' ' if len(value) % 2 else b''))

def make(folder):
    for k, cs in enumerate(SETS):
        ds = Dataset()
        texts(ds, cs)
        item = Dataset()
        texts(item, cs)
        ds.add_new(0x00400275, 'SQ', Sequence([item]))
        save(ds, os.path.join(folder, 'bad%d.dcm' % k))

def expected(raw, codec):
    text = (raw + (b' ' if len(raw) % 2 else b'')).decode(codec, 'replace')
    return ''.join('\ufffd' if (ord(c) < 0x20 and c not in '\t\n\r') or c in '\ufffe\uffff' else c
                   for c in text)

def check(path, xml):
    cs = str(pydicom.dcmread(path).get('SpecificCharacterSet', ''))
    codec = {'ISO_IR 192': 'utf-8', 'ISO_IR 100': 'latin-1'}.get(cs)
    found = {}
    for ds in ET.parse(xml).getroot().find('DATASET_LIST').iter('Dataset'):
        for element in ds.findall('Element'):
            value = element.find('Data/Value')
            found.setdefault(ds.get('id') + element.get('id'), []).append(
                '' if value is None else value.text or '')
    compared = 0
    for (tag, vr), raw in zip(ELEMENTS, BAD):
        values = found.get('%08X' % tag, [])
        if len(values) != 2:
            print('%08X: %d values' % (tag, len(values)))
        elif codec and not (codec == 'latin-1' and b'\x1b' in raw):
            # (An escape under a set without code extensions is read as one here, not by Python.)
            for v in values:
                compared += 1
                # The dump keeps the padding of some VRs, not of others.
                if v.rstrip(' ') != expected(raw, codec).rstrip(' '):
                    print('%08X: %r, expected %r' % (tag, v, expected(raw, codec)))
    print('%d compared' % compared)

if __name__ == '__main__':
    make_or_check(make, check)
)PY";

// The peer `source` makes its files (`count` of them whose names end in `extension`); each one's
// XML dump is well-formed (xmllint says so) and the peer's "check" finds nothing to say of it but
// how many values it compared; the sum of those.
size_t checkedWellFormedDumps(const char* tag, const char* source, const std::string& extension,
                              size_t count) {
    testsupport::ScratchDir dir(tag);
    const std::string folder = testsupport::makePeerFixtures(dir, source, "make");
    const std::vector<fs::path> files =
        folder.empty() ? std::vector<fs::path>() : sortedFiles(folder, extension);
    EXPECT_EQ(files.size(), count);
    size_t compared = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file.c_str()));
        if (!tree || tree->readError() != 0) {
            ADD_FAILURE() << "not read";
            continue;
        }
        const std::string xml = dir.file("dump.xml");
        tree->toXmlFile(xml.c_str());
        EXPECT_EQ(tree->Error(), 0);
        int status = -1;
        EXPECT_EQ(testsupport::run("xmllint --noout " + shellQuoted(xml) + " 2>&1", &status), "");
        EXPECT_EQ(status, 0);
        const std::string said =
            testsupport::run("/usr/bin/python3 " + shellQuoted(dir.file("peer.py")) + " check " +
                             shellQuoted(file.string()) + " " + shellQuoted(xml) + " 2>&1");
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        compared += size_t(std::atol(said.c_str()));
    }
    return compared;
}

} // namespace

// XML stays well-formed (xmllint says so) whatever bytes a text holds in whatever set: each piece
// that is no character becomes U+FFFD, the controls XML cannot carry too, and valid text is kept.
TEST(XmlCharacterSets, BytesThatAreNoCharactersKeepTheXmlWellFormed) {
    if (!testsupport::haveCommand("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(checkedWellFormedDumps("xml-bad-bytes", kBadBytesPeer.c_str(), "", 8), 2u * 2u * 8u - 2u);
}

namespace {

// make FOLDER: a file for each set (and one with none) whose items hold, in three elements, a
// piece that is no character of the set at the start, in the middle and at the end of a valid
// text, with a JSON list of the bytes; check FILE XML: each value of the XML is what the rule
// makes of its bytes, one U+FFFD for each piece that is no character, each piece read by Python's
// codec of its set. Where pydicom reads by the same rule (the single-byte sets, UTF-8, and Latin-1
// without a declaration) it must say the same. It does not for the rest: it reads ISO_IR 13 as
// Shift-JIS (0x84 0x42 as one Cyrillic letter), and a fragment after an escape that does not
// decode it reads, escape and all, in the first set with errors='replace'; Python's multi-byte
// codecs themselves (errors='replace') give a U+FFFD for the lead byte of a pair the set leaves
// empty and read its trail byte again (EUC-KR), or drop the bytes that follow (GB18030 "81 30 20"
// is one U+FFFD). UTF-8 values without a declaration are UTF-8 here, Latin-1 to pydicom.
const std::string kPiecesPeer = std::string(kSavePeer) + R"PY(
import sys, json, warnings
import xml.etree.ElementTree as ET
import pydicom.charset

R = '\ufffd'
SINGLE = {'ISO_IR 100': 'latin_1', 'ISO_IR 101': 'iso8859_2', 'ISO_IR 109': 'iso8859_3',
          'ISO_IR 110': 'iso8859_4', 'ISO_IR 144': 'iso8859_5', 'ISO_IR 127': 'iso8859_6',
          'ISO_IR 126': 'iso8859_7', 'ISO_IR 138': 'iso8859_8', 'ISO_IR 148': 'iso8859_9',
          'ISO_IR 166': 'tis_620'}
# The escapes of the code extensions: which of G0 and G1 each designates, and the Python codec
# that reads one character of the set.
ESCAPES = [(b'(B', 0, None), (b'(J', 0, None), (b')I', 1, 'kana'), (b'-A', 1, 'latin_1'),
           (b'-B', 1, 'iso8859_2'), (b'-C', 1, 'iso8859_3'), (b'-D', 1, 'iso8859_4'),
           (b'-L', 1, 'iso8859_5'), (b'-G', 1, 'iso8859_6'), (b'-F', 1, 'iso8859_7'),
           (b'-H', 1, 'iso8859_8'), (b'-M', 1, 'iso8859_9'), (b'-T', 1, 'tis_620'),
           (b'$B', 0, 'jis0208'), (b'$(D', 0, 'jis0212'), (b'$)C', 1, 'euc_kr'), (b'$)A', 1, 'gb2312')]
FIRST = {'IR 13': 'kana', 'IR 100': 'latin_1', 'IR 101': 'iso8859_2', 'IR 109': 'iso8859_3',
         'IR 110': 'iso8859_4', 'IR 144': 'iso8859_5', 'IR 127': 'iso8859_6', 'IR 126': 'iso8859_7',
         'IR 138': 'iso8859_8', 'IR 148': 'iso8859_9', 'IR 166': 'tis_620'}

def strict(codec, piece):
    # One piece read by Python's codec: its character, or one U+FFFD when it is none.
    try:
        text = piece.decode(codec)
    except UnicodeDecodeError:
        return R
    return text if len(text) == 1 else R

def chinese(raw, codec):
    # GBK and GB18030: a byte below 0x80; a lead 0x81-0xFE with a trail 0x40-0x7E or 0x80-0xFE;
    # GB18030's lead, digit, lead, digit. Any other byte is a piece of its own.
    out, i, n = [], 0, len(raw)
    digit = lambda b: 0x30 <= b <= 0x39
    while i < n:
        c = raw[i]
        size = 1 if c < 0x80 else 0
        if 0x81 <= c <= 0xfe and i + 1 < n:
            t = raw[i + 1]
            if 0x40 <= t <= 0x7e or 0x80 <= t <= 0xfe:
                size = 2
            elif codec == 'gb18030' and digit(t) and i + 3 < n and 0x81 <= raw[i + 2] <= 0xfe and digit(raw[i + 3]):
                size = 4
        out.append(strict(codec, raw[i:i + size]) if size else R)
        i += size or 1
    return ''.join(out)

def iso2022(raw, first, vr):
    first = first.replace('ISO 2022 ', '').replace('ISO_IR ', 'IR ')
    initial = FIRST.get(first)
    g0, g1 = None, initial
    out, i, n = [], 0, len(raw)
    while i < n:
        c = raw[i]
        if c == 0x1b:
            for esc, which, codec in ESCAPES:
                if raw[i + 1:i + 1 + len(esc)] == esc:
                    if which == 0:
                        g0 = codec
                    else:
                        g1 = codec
                    i += 1 + len(esc)
                    break
            else:
                # An escape sequence nobody defined: ESC, intermediates, a final byte (or
                # cut short before it).
                j = i + 1
                while j < n and 0x20 <= raw[j] <= 0x2f:
                    j += 1
                i = j + 1 if j < n and 0x30 <= raw[j] <= 0x7e else j
                out.append(R)
            continue
        if c < 0x80:
            if g0 and 0x21 <= c <= 0x7e:
                if i + 1 < n and 0x21 <= raw[i + 1] <= 0x7e:
                    pair = raw[i:i + 2]
                    if g0 == 'jis0208':
                        out.append(strict('iso2022_jp', b'\x1b$B' + pair + b'\x1b(B'))
                    else:
                        out.append(strict('iso2022_jp_2', b'\x1b$(D' + pair + b'\x1b(B'))
                    i += 2
                else:
                    out.append(R)
                    i += 1
                continue
            out.append(chr(c))
            i += 1
            if c in b'\r\n\t\f':
                g0, g1 = None, initial
            elif not g0 and ((c == 0x5c and vr in ('SH', 'LO', 'PN', 'UC')) or (c == 0x3d and vr == 'PN')):
                g1 = initial
            continue
        if g1 is None:
            out.append(bytes([c]).decode('latin_1'))
            i += 1
        elif g1 in ('euc_kr', 'gb2312'):
            pair = i + 1 < n and 0xa1 <= c <= 0xfe and 0xa1 <= raw[i + 1] <= 0xfe
            out.append(strict(g1, raw[i:i + 2]) if pair else R)
            i += 2 if pair else 1
        elif g1 == 'kana':
            # JIS X 0201 Katakana, a byte at a time (shift_jis reads 0x81-0x9F and 0xE0-0xFC
            # as the first byte of a two-byte character, which ISO_IR 13 has not).
            out.append(strict('shift_jis', bytes([c])))
            i += 1
        else:
            out.append(strict(g1, bytes([c])))
            i += 1
    return ''.join(out)

def model(raw, charset, vr):
    # What the text of `raw` is, by the rule: one U+FFFD for each piece that is no character.
    terms = charset.split('\\')
    if not charset:
        try:
            return raw.decode('utf-8')
        except UnicodeDecodeError:
            return raw.decode('latin_1')
    if terms[0] == 'ISO_IR 192':
        return raw.decode('utf-8', 'replace')
    if terms[0] in ('GB18030', 'GBK'):
        return chinese(raw, terms[0].lower())
    return iso2022(raw, terms[0], vr)

def pydicoms(raw, charset, vr):
    encodings = pydicom.charset.convert_encodings(charset.split('\\') if charset else [''])
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        return pydicom.charset.decode_bytes(raw, encodings, set())

def xml_text(text):
    # What the dump writes of a text: the controls that XML cannot carry are U+FFFD too.
    return ''.join(R if (ord(c) < 0x20 and c not in '\t\n\r') or c in '\ufffe\uffff' else c for c in text)

# (Specific Character Set, a valid text in it, the pieces that are no character)
CASES = [
    ('ISO_IR 100', 'Jérôme ½', [b'\x01', b'\x7f\x85']),
    ('ISO_IR 101', 'Dvořák', [b'\x1f']),
    ('ISO_IR 109', 'Ġużeppi', [b'\xa5', b'\xc3\xd0', b'\xff\xf0']),
    ('ISO_IR 110', 'Ķemeri', [b'\x0b']),
    ('ISO_IR 144', 'Больница', [b'\x02']),
    ('ISO_IR 127', 'مستشفى', [b'\xa1', b'\xdb\xdc\xff']),
    ('ISO_IR 126', 'Αθήνα', [b'\xae', b'\xd2\xff']),
    ('ISO_IR 138', 'שרון', [b'\xbf', b'\xfb\xff\xa1']),
    ('ISO_IR 148', 'Çağrı', [b'\x1c']),
    ('ISO_IR 166', 'โรงพยาบาล', [b'\xdb', b'\xa0\xfc', b'\xff\x85']),
    ('ISO_IR 13', 'ﾔﾏﾀﾞ', [b'\x84', b'\x80\xa0', b'\xe0\xff', b'\x84B']),
    ('ISO_IR 192', 'Grüße 😀', [b'\xf4\x90\x80\x80', b'\xc0\xaf', b'\xe2\x82', b'\xed\xa0\x80', b'\xff']),
    ('GB18030', '医院 𠀀', [b'\x80', b'\xff', b'\xe3\x32\x9a\x36', b'\x84\x31\xa5\x30', b'\x81\x30 ',
                          b'\x81 ', b'\xfe\x39\xfe\x39\x31']),
    ('GBK', '北京医院', [b'\x80', b'\xff', b'\xa1\x40', b'\x81 ', b'\x81\x30', b'\xa2\xab\xd6']),
    ('ISO 2022 IR 6\\ISO 2022 IR 87', '東京 病院', [b'\x1b$B)!\x1b(B', b'\x1b$B;\x1b(B', b'\x1b$B;3;',
                                                  b'\x1b$B )!'] ),
    ('ISO 2022 IR 6\\ISO 2022 IR 159', '乚丂', [b'\x1b$(D!!\x1b(B', b'\x1b$(D"']),
    ('\\ISO 2022 IR 149', '서울 병원', [b'\x1b$)C\xa2\xe9', b'\x1b$)C\xc8A', b'\x1b$)C\x85\xff', b'\x1b$)C\xc8']),
    ('\\ISO 2022 IR 58', '北京 医院', [b'\x1b$)A\xaa\xa1', b'\x1b$)A\xa2\xa1\x80', b'\x1b$)A\xb1']),
    ('ISO 2022 IR 13\\ISO 2022 IR 87', 'ﾋﾞｮｳｲﾝ 病院', [b'\x84', b'\x1b)I\xe0', b'\x1b$B\x7f!\x1b(B']),
    ('ISO 2022 IR 6\\ISO 2022 IR 138\\ISO 2022 IR 127', 'שלום سلام', [b'\x1b-H\xbf', b'\x1b-G\xa1\xdb']),
    ('ISO 2022 IR 100\\ISO 2022 IR 166', 'ก à', [b'\x1b-T\xdb\x85', b'\x1b$)X', b'\x1b', b'\x1b(\x01', b'\x1b(']),
]
# Values with no Specific Character Set: ASCII, UTF-8, Latin-1, and both in one value.
UNDECLARED = [b'Plain ASCII', 'Grüße 😀 Ω'.encode('utf-8'), 'Jérôme'.encode('latin_1'),
              b'\xc3\xa9 is \xe9', b'\xb1\xe8\xc5\xc2\xb9\xfc', b'\xe9\\\xc3\xa9', b'A\xc3\xa9\\B']
ELEMENTS = [(0x00081030, 'LO'), (0x00104000, 'LT'), (0x0040A160, 'UT')]

def encode(text, charset):
    encodings = pydicom.charset.convert_encodings(charset.split('\\'))
    if charset == 'ISO_IR 13':
        return text.encode('shift_jis')
    return pydicom.charset.encode_string(text, encodings)

def even(value, at_end):
    # An odd value is padded by a space at its end; the piece under test stays where it was put.
    if len(value) % 2 == 0:
        return value
    return b'.' + value if at_end else value + b'.'

def items(charset, good, bad):
    out = []
    for piece in bad:
        values = [even(piece + good, False), even(good + piece + good, False), even(good + piece, True)]
        out.append(values)
    return out

def make(folder):
    files = []
    for k, (charset, text, bad) in enumerate(CASES + [('', None, None)]):
        ds = Dataset()
        if charset:
            ds.SpecificCharacterSet = charset.split('\\') if '\\' in charset else charset
            rows = items(charset, encode(text, charset), bad)
        else:
            rows = [[UNDECLARED[j], UNDECLARED[(j + 1) % len(UNDECLARED)], UNDECLARED[(j + 2) % len(UNDECLARED)]]
                    for j in range(len(UNDECLARED))]
            rows = [[even(v, False) for v in row] for row in rows]
        seq = []
        for row in rows:
            item = Dataset()
            for (tag, vr), value in zip(ELEMENTS, row):
                item.add_new(tag, vr, value)
            seq.append(item)
        ds.add_new(0x00400275, 'SQ', Sequence(seq))
        name = 'p%02d' % k
        save(ds, os.path.join(folder, name + '.dcm'))
        with open(os.path.join(folder, name + '.json'), 'w') as f:
            json.dump({'charset': charset, 'values': [[vr, v.hex()] for row in rows
                                                      for (tag, vr), v in zip(ELEMENTS, row)]}, f)

def check(dcm, xml):
    with open(dcm[:-4] + '.json') as f:
        made = json.load(f)
    charset = made['charset']
    ours = []
    for ds in ET.parse(xml).getroot().find('DATASET_LIST').iter('Dataset'):
        for element in ds.findall('Element'):
            if element.get('vr') in ('LO', 'LT', 'UT'):
                value = element.find('Data/Value')
                ours.append('' if value is None else value.text or '')
    if len(ours) != len(made['values']):
        print('%d values, %d made' % (len(ours), len(made['values'])))
    single = charset in SINGLE or charset == 'ISO_IR 192'
    for o, (vr, h) in zip(ours, made['values']):
        raw = bytes.fromhex(h)
        want = model(raw, charset, vr)
        if o.rstrip(' ') != xml_text(want).rstrip(' '):
            print('%s %r: xml %r, expected %r' % (vr, raw, o, xml_text(want)))
        # Where pydicom reads the bytes by the same rule, it says the same.
        undeclared_latin1 = not charset and want == raw.decode('latin_1')
        if (single or undeclared_latin1) and pydicoms(raw, charset, vr) != want:
            print('%s %r: pydicom %r, expected %r' % (vr, raw, pydicoms(raw, charset, vr), want))
    print('%d compared' % len(ours))

if __name__ == '__main__':
    make_or_check(make, check)
)PY";

} // namespace

// In every character set, each piece that is no character becomes one U+FFFD and nothing else,
// wherever it stands in a value, and the XML stays well-formed; text with no set is read one way
// for the whole value.
TEST(XmlCharacterSets, EachPieceThatIsNoCharacterIsOneReplacementInEverySet) {
    if (!testsupport::haveCommand("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(checkedWellFormedDumps("xml-pieces", kPiecesPeer.c_str(), ".dcm", 22), 210u);
}

// A value of many thousand characters of a two-byte set, with pieces that are none here and
// there (in the middle of a run, at its start and at its end), reads as its characters one by one.
TEST(XmlCharacterSets, LongTwoByteValuesReadAsTheirCharacters) {
    struct Case {
        const char* charset;
        const char* start; // what designates the set
        std::string characters[2];
        std::string utf8[2];
        std::string none; // a piece that is no character
    };
    const Case cases[] = {
        {"GB18030", "", {"\xD6\xD0", "\x95\x32\x82\x36"}, {"\xE4\xB8\xAD", "\xF0\xA0\x80\x80"}, "\xFF"},
        {"GBK", "", {"\xD6\xD0", "A"}, {"\xE4\xB8\xAD", "A"}, "\xA1\x40"},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "\x1b$B", {";3", "ED"}, {"\xE5\xB1\xB1", "\xE7\x94\xB0"}, ")!"},
        {"\\ISO 2022 IR 149", "\x1b$)C", {"\xC8\xAB", " "}, {"\xED\x99\x8D", " "}, "\xA2\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        for (const size_t count : {size_t(4095), size_t(4096), size_t(10007)}) {
            std::string bytes = c.start, xml;
            for (size_t i = 0; i < count; ++i) {
                const bool none = i == 0 || i % 997 == 0 || i == count - 1;
                bytes += none ? c.none : c.characters[i % 7 == 0];
                xml += none ? "\xEF\xBF\xBD" : c.utf8[i % 7 == 0];
            }
            DicomTextCharsetScope scope(c.charset);
            std::string out;
            DicomUtils_XmlEscapeText(out, bytes.data(), bytes.size(), "UT");
            EXPECT_EQ(out, xml) << count;
        }
    }
}

namespace {

// make FOLDER: a file for each set without code extensions (and one with none) whose items hold,
// one item for each control byte (0x01-0x1F and 0x7F, ESC included), that byte before ASCII,
// before a character of the set and before bytes that would end an escape sequence; check FILE
// XML: each value is what pydicom reads, the controls XML cannot carry as U+FFFD.
const std::string kControlsPeer = std::string(kSavePeer) + R"PY(
import logging, warnings
import xml.etree.ElementTree as ET
logging.getLogger('pydicom').setLevel(logging.CRITICAL)

SETS = [('', b'Z'), ('ISO_IR 6', b'\xe9'), ('ISO_IR 100', b'\xe9'), ('ISO_IR 101', b'\xb1'),
        ('ISO_IR 109', b'\xa1'), ('ISO_IR 110', b'\xa1'), ('ISO_IR 144', b'\xb1'), ('ISO_IR 127', b'\xc7'),
        ('ISO_IR 126', b'\xc1'), ('ISO_IR 138', b'\xe0'), ('ISO_IR 148', b'\xdd'), ('ISO_IR 166', b'\xa1'),
        ('ISO_IR 13', b'\xb1'), ('ISO_IR 192', b'\xce\xa9'), ('GB18030', b'\xd6\xd0'), ('GBK', b'\xd6\xd0')]
CONTROLS = list(range(0, 0x20)) + [0x7f]
ELEMENTS = [(0x00081030, 'LO'), (0x00100010, 'PN'), (0x00104000, 'LT')]

def value(c, character):
    c = bytes([c])
    v = c + b'a' + c + b'b' + c + character + c + b'(b' + c + b'$)Z' + c + c + b'c'
    return v + b' ' if len(v) % 2 else v

def make(folder):
    for k, (cs, character) in enumerate(SETS):
        ds = Dataset()
        if cs:
            ds.SpecificCharacterSet = cs
        items = []
        for c in CONTROLS:
            item = Dataset()
            for tag, vr in ELEMENTS:
                item.add_new(tag, vr, value(c, character))
            items.append(item)
        ds.add_new(0x00400275, 'SQ', Sequence(items))
        save(ds, os.path.join(folder, 'ctl%02d.dcm' % k))

def xml_text(text):
    return ''.join('\ufffd' if (ord(c) < 0x20 and c not in '\t\n\r') else c for c in text)

def check(path, xml):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        ds = pydicom.dcmread(path)
        theirs = [str(item[tag].value) for item in ds[0x00400275].value for tag, vr in ELEMENTS]
    ours = []
    for item in ET.parse(xml).getroot().find('DATASET_LIST').iter('Item'):
        for d in item.iter('Dataset'):
            for element in d.findall('Element'):
                if element.get('vr') in ('LO', 'PN', 'LT'):
                    v = element.find('Data/Value')
                    ours.append('' if v is None else v.text or '')
    if len(ours) != len(theirs):
        print('%d values, %d in pydicom' % (len(ours), len(theirs)))
    for o, t in zip(ours, theirs):
        if o.rstrip(' ') != xml_text(t).rstrip(' '):
            print('xml %r, pydicom %r' % (o, xml_text(t)))
    print('%d compared' % len(ours))

if __name__ == '__main__':
    make_or_check(make, check)
)PY";

} // namespace

// pydicom reads the sets without code extensions by Python's codecs, where a control byte, ESC
// included, is one character: every value of the dump says what it says.
TEST(XmlCharacterSets, ControlBytesReadAsPydicomReadsThemInSetsWithoutCodeExtensions) {
    if (!testsupport::haveCommand("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(checkedWellFormedDumps("xml-controls", kControlsPeer.c_str(), ".dcm", 16), 16u * 33u * 3u);
}

// The sets made for the declarations met are few, however many distinct declarations come (a
// long-lived host reads what files say): conversions stay right, and a set still in use by an
// outer scope outlives its place among them.
TEST(XmlCharacterSets, FewSetsAreKeptWhateverFilesDeclare) {
    const std::string byte = "\xE9", utf8 = "\xCE\xB1\xF0\x9F\x98\x80";
    auto converted = [](const std::string& bytes) {
        std::string out;
        DicomUtils_XmlEscapeText(out, bytes.data(), bytes.size(), "LO");
        return out;
    };
    DicomTextCharsetScope outer("ISO_IR 192");
    for (int i = 0; i < 5000; ++i) {
        SCOPED_TRACE(i);
        // Distinct texts: the first term names the set, the others are names nobody defined.
        const std::string declaration =
            (i % 2 ? "ISO 2022 IR 126\\ISO 2022 IR 100\\X" : "ISO_IR 100\\X") + std::to_string(i);
        {
            DicomTextCharsetScope scope(declaration.c_str());
            ASSERT_EQ(converted(byte), i % 2 ? "\xCE\xB9" : "\xC3\xA9"); // iota, e acute
            ASSERT_LE(DicomTextCharsetScope::keptSets(), 16u);
        }
        ASSERT_EQ(converted(utf8), utf8);
    }
    EXPECT_EQ(DicomTextCharsetScope::keptSets(), 16u);
}
