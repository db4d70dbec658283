// DICOMDIRs edited in memory and written back: records removed (with what lies under them) and
// added at every level keep every other record under the parent and after the sibling its source
// gave it, whatever the order of the records in the file; what lay under a record removed alone
// takes its place; a records sequence stored as UN is the records sequence; groups other than 0004
// set by a program are written and read back. pydicom (along the offsets, and the tree its
// directory reader builds) and dcmdump are the judges.
#include "DicomDirRecords.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::run;

// The corpus directory given, with its records sequence stored as UN: every record encoded
// implicit little endian (as a UN value is), every offset moved to where its record now starts.
const char* const kStoredAsUN = R"PY(
import io, sys, warnings
warnings.filterwarnings('ignore')
import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.tag import Tag

source, target = sys.argv[1], sys.argv[2]
ds = pydicom.dcmread(source)
records = list(ds.DirectoryRecordSequence)
old = [r.seq_item_tell for r in records]
def item(r):
    fp = DicomBytesIO()
    fp.is_little_endian, fp.is_implicit_VR = True, True
    write_dataset(fp, r)
    body = fp.getvalue()
    return b'\xfe\xff\x00\xe0' + len(body).to_bytes(4, 'little') + body
def build():
    out = pydicom.dcmread(source)
    for k in ('OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity',
              'OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity'):
        setattr(out, k, getattr(ds, k))
    value = b''.join(item(r) for r in records)
    tag = Tag(0x00041220)
    out._dict[tag] = RawDataElement(tag, 'UN', len(value), value, 0, False, True)
    b = io.BytesIO()
    out.save_as(b, write_like_original=True)
    return b.getvalue()
first = build()
at = first.find(b'\x04\x00\x20\x12UN\x00\x00') + 12
where = {0: 0}
for o, r in zip(old, records):
    where[o] = at
    at += len(item(r))
for r in records:
    r.OffsetOfTheNextDirectoryRecord = where[r.OffsetOfTheNextDirectoryRecord]
    r.OffsetOfReferencedLowerLevelDirectoryEntity = where[r.OffsetOfReferencedLowerLevelDirectoryEntity]
for k in ('OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity',
          'OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity'):
    setattr(ds, k, where[getattr(ds, k)])
data = build()
assert len(data) == len(first)
open(target, 'wb').write(data)
)PY";

// Each argument is a file, optionally followed by '|skip=i,j' (records, by their place in the
// sequence, taken out with what lies under them), '|alone=i,j' (records taken out alone: what lay
// under each takes its place, one level up) and '|after=i' (one record of the type of record i
// added after it, under the same parent). For each file: the hierarchy along the
// offsets from (0004,1200), one line a record, indented by depth ("== places" lists each
// record's place, type and the places of its subtree, in sequence order); how many records
// that walk leaves out, and whether (0004,1202) names the last root record; the tree pydicom's
// directory reader builds; and how many records dcmdump's offsets reach.
const char* const kEditsPeer = R"PY(
import re, subprocess, sys, warnings
warnings.filterwarnings('ignore')
import pydicom

def ident(r):
    for k in ('ReferencedFileID', 'PatientID', 'StudyInstanceUID', 'SeriesInstanceUID'):
        if k in r:
            v = r.get(k)
            return '/'.join(v) if isinstance(v, (list, pydicom.multival.MultiValue)) else str(v)
    return ''

def dcmdump_reach(path):
    lines = subprocess.run(['dcmdump', '+L', path], capture_output=True).stdout.decode('latin-1').split('\n')
    first, starts, links, current = 0, [], {}, None
    for l in lines:
        m = re.search(r'offset=\$(\d+)', l)
        if m:
            current = int(m.group(1))
            starts.append(current)
            links[current] = [0, 0]
            continue
        m = re.match(r'\s*\(0004,(1200|1400|1420)\) up (\d+)', l)
        if m:
            if m.group(1) == '1200':
                first = int(m.group(2))
            elif current is not None:
                links[current][0 if m.group(1) == '1400' else 1] = int(m.group(2))
    seen, todo = set(), [first]
    while todo:
        o = todo.pop()
        if not o or o in seen or o not in links:
            continue
        seen.add(o)
        todo += links[o]
    return '%d of %d' % (len(seen), len(starts))

for arg in sys.argv[1:]:
    parts = arg.split('|')
    path, skip, alone, after = parts[0], set(), set(), None
    for p in parts[1:]:
        k, v = p.split('=')
        if k == 'skip':
            skip = {int(x) for x in v.split(',')}
        elif k == 'alone':
            alone = {int(x) for x in v.split(',')}
        else:
            after = int(v)
    print('== directory')
    ds = pydicom.dcmread(path)
    records = ds.DirectoryRecordSequence
    place = {id(r): i for i, r in enumerate(records)}
    at = {r.seq_item_tell: r for r in records}
    def added(r, depth, label=''):
        if after is not None and place[id(r)] == after:
            print(label + '  ' * depth + '%s ADDED-%s' % (r.DirectoryRecordType, r.DirectoryRecordType))
    seen, order = set(), []
    def chain(offset, depth, parent):
        last = 0
        while offset:
            if offset in seen or offset not in at:
                print('  ' * depth + 'bad offset')
                return last
            seen.add(offset)
            r = at[offset]
            mine = [place[id(r)]]
            order.append((place[id(r)], parent, mine))
            gone = place[id(r)] in alone
            if place[id(r)] not in skip and not gone:
                print('  ' * depth + '%s %s' % (r.DirectoryRecordType, ident(r)))
                last = offset
            lower = r.get('OffsetOfReferencedLowerLevelDirectoryEntity', 0)
            if lower and gone:
                below_last = chain(lower, depth, mine)
                last = below_last or last
            elif lower:
                if place[id(r)] in skip:
                    # What lies under a record taken out goes with it.
                    saved = sys.stdout
                    sys.stdout = open('/dev/null', 'w')
                    chain(lower, depth + 1, mine)
                    sys.stdout = saved
                else:
                    chain(lower, depth + 1, mine)
            if place[id(r)] not in skip:
                added(r, depth)
            offset = r.get('OffsetOfTheNextDirectoryRecord', 0)
        return last
    last = chain(ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0, None)
    print('last root', 'right' if last == ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity else 'wrong')
    print('unreachable', len(records) - len(seen))
    def walk(r, depth, label):
        if place[id(r)] in skip:
            return
        if place[id(r)] in alone:
            # Only patients are the roots of this tree.
            for c in getattr(r, 'children', []) if depth else []:
                walk(c, depth, label)
            return
        print(label + '  ' * depth + '%s %s' % (r.DirectoryRecordType, ident(r)))
        for c in getattr(r, 'children', []):
            walk(c, depth + 1, label)
        added(r, depth, label)
    for p in ds.patient_records:
        walk(p, 0, 'patients: ')
    print('dcmdump reaches', dcmdump_reach(path))
    print('== places')
    below = {}
    for i, parent, mine in order:
        below[i] = mine
        if parent is not None:
            parent.append(i)
    # Each record's subtree: itself and, transitively, the records its children's chains reach.
    def subtree(i):
        out = [i]
        for c in below[i][1:]:
            out += subtree(c)
        return out
    for i, r in enumerate(records):
        print('place', i, r.DirectoryRecordType.strip().replace(' ', '_'),
              ','.join(str(x) for x in sorted(subtree(i))) if i in below else str(i))
)PY";

struct Place {
    int index;
    std::string type;
    std::vector<int> subtree; // in sequence order, the record itself included
};

struct Peer {
    std::string hierarchy; // everything before "== places"
    std::vector<Place> places;
};

std::vector<Peer> peer(const testsupport::ScratchDir& dir, const std::vector<std::string>& arguments) {
    std::string args;
    for (const std::string& a : arguments)
        args += " '" + a + "'";
    int status = -1;
    const std::string said =
        testsupport::peerOutput(testsupport::writePeerScript(dir, kEditsPeer), args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    std::vector<Peer> out;
    const std::string mark = "== directory\n";
    for (size_t at = said.find(mark); at != std::string::npos;) {
        const size_t next = said.find(mark, at + mark.size());
        const std::string block =
            said.substr(at + mark.size(), next == std::string::npos ? next : next - at - mark.size());
        const size_t places = block.find("== places\n");
        Peer p;
        p.hierarchy = block.substr(0, places);
        std::istringstream lines(places == std::string::npos ? "" : block.substr(places + 10));
        std::string word;
        Place place;
        std::string subtree;
        while (lines >> word >> place.index >> place.type >> subtree) {
            place.subtree.clear();
            std::replace(subtree.begin(), subtree.end(), ',', ' ');
            std::istringstream members(subtree);
            for (int m; members >> m;)
                place.subtree.push_back(m);
            std::replace(place.type.begin(), place.type.end(), '_', ' ');
            p.places.push_back(place);
        }
        out.push_back(p);
        at = next;
    }
    out.resize(arguments.size());
    return out;
}

// The lines a written directory and its expectation must share: the records and their places, not
// what the walk says of the file as a whole.
std::string records(const std::string& hierarchy) {
    std::istringstream in(hierarchy);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("last root", 0) != 0 && line.rfind("unreachable", 0) != 0 &&
            line.rfind("dcmdump reaches", 0) != 0)
            out += line + "\n";
    return out;
}

std::unique_ptr<KelvoDicomDirectoryDocument> openDirectory(const std::string& path) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    if (!tree || tree->readError() != 0 || !tree->isA("KelvoDicomDirectoryDocument")) return nullptr;
    return std::unique_ptr<KelvoDicomDirectoryDocument>(
        static_cast<KelvoDicomDirectoryDocument*>(tree.release()));
}

// "i,j": places in a records sequence.
std::string placesList(const std::vector<int>& indexes) {
    std::string out;
    for (int index : indexes)
        out += (out.empty() ? "" : ",") + std::to_string(index);
    return out;
}

// `source` written to `out` without the records at `indexes` (places in its sequence), each taken
// out alone.
void writeWithout(const std::string& source, std::vector<int> indexes, const std::string& out) {
    auto doc = openDirectory(source);
    ASSERT_NE(doc, nullptr);
    std::sort(indexes.rbegin(), indexes.rend());
    for (int index : indexes)
        ASSERT_EQ(
            QTRemoveAtom(doc->Dictionary(), QTFindChildByIndex(doc->Dictionary(), doc->getRootOfItems(),
                                                               kDicomItemAtom, int16_t(index + 1), nullptr)),
            noErr);
    doc->toDicomFile(out.c_str(), 0);
    ASSERT_EQ(doc->Error(), 0) << source << " without " << placesList(indexes);
}

// Each written directory against what the peer expects of it (its argument in `expected`): every
// record reached, by pydicom and by dcmdump, in the place expected, and (0004,1202) right.
void expectAsExpected(const testsupport::ScratchDir& dir, const std::vector<std::string>& expected,
                      const std::vector<std::string>& written) {
    const std::vector<Peer> want = peer(dir, expected);
    const std::vector<Peer> got = peer(dir, written);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_NE(got[i].hierarchy.find("unreachable 0\n"), std::string::npos) << got[i].hierarchy;
        EXPECT_NE(got[i].hierarchy.find("last root right\n"), std::string::npos) << got[i].hierarchy;
        EXPECT_EQ(records(got[i].hierarchy), records(want[i].hierarchy));
        const std::string count = std::to_string(got[i].places.size());
        EXPECT_NE(got[i].hierarchy.find("dcmdump reaches " + count + " of " + count + "\n"),
                  std::string::npos)
            << got[i].hierarchy;
        EXPECT_EQ(run("dcmdump '" + written[i] + "' 2>&1 >/dev/null | grep -E '^(E|F):'"), "");
    }
}

// A record made in memory after the pattern of `model` (its groups copied into a new item, so
// that it comes from no file), told apart by its (0010,0020) and, for an image, its file.
KelvoDicomDataItem newRecord(KelvoDicomDataItem& model, const std::string& type) {
    KelvoDicomDataItem item = recordFromNoFile(model);
    std::unique_ptr<Kelvo_QTObj> record(item.getObjValue(0x0004));
    auto& fileSet = static_cast<KelvoDicomDataSet&>(*record);
    fileSet.RemoveKey(0x1400);
    fileSet.RemoveKey(0x1420);
    if (type == "IMAGE") fileSet.setStringValueProperty(0x1500, ("ADDED-" + type).c_str());
    item.setObjValue(0x0004, record.get());
    KelvoDicomDataPatient patient;
    if (std::unique_ptr<Kelvo_QTObj> held(item.getObjValue(0x0010)); held) patient.copy(*held);
    patient.setStringValueProperty(0x0020, ("ADDED-" + type).c_str());
    item.setObjValue(0x0010, &patient);
    return item;
}

// The directories of the test: pydicom's ordered and reordered ones, both again with their
// records stored as UN (and the ordered one with its records' explicit bytes under a UN header),
// and one dcmmkdir makes of copies of pydicom's CT image given two patients' identities.
class DicomDirEdits : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir("dicomdir-edits");
        const std::string corpus = std::string(testsupport::pydicomTestFiles()) + "/";
        sources_ = {corpus + "dicomdirtests/DICOMDIR", corpus + "dicomdirtests/DICOMDIR-reordered"};
        const std::string script = testsupport::writePeerScript(*dir_, kStoredAsUN);
        for (const char* name : {"DICOMDIR", "DICOMDIR-reordered"}) {
            const std::string un = dir_->file(std::string(name) + "-UN");
            ASSERT_EQ(
                testsupport::runPeerScript(script, "'" + corpus + "dicomdirtests/" + name + "' '" + un + "'"),
                "");
            sources_.push_back(un);
        }
        // The same records in the file's own encoding under a UN header, as a tool that renames
        // the VR and keeps the bytes writes them.
        std::string bytes = testsupport::readFile(corpus + "dicomdirtests/DICOMDIR");
        const size_t at = bytes.find(std::string("\x04\x00\x20\x12SQ", 6));
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + 4, 2, "UN");
        testsupport::writeFile(dir_->file("DICOMDIR-UN-EXPLICIT"), bytes);
        sources_.push_back(dir_->file("DICOMDIR-UN-EXPLICIT"));
        // Two patients, two studies each, two series in each study, two images in each series.
        std::string files;
        for (int i = 0; i < 16; ++i) {
            const std::string name = "IMG" + std::to_string(i);
            std::filesystem::copy_file(corpus + "CT_small.dcm", dir_->file(name));
            const std::string study =
                "1.2.826.0.1.3680043.2.1143.66." + std::to_string(i / 8) + "." + std::to_string(i / 4 % 2);
            const std::string series = study + "." + std::to_string(i / 2 % 2);
            files += " " + name;
            int status = 0;
            const std::string log = run("dcmodify -nb -m '(0010,0020)=PAT" + std::to_string(i / 8) +
                                            "' -m '(0020,000d)=" + study + "' -m '(0020,000e)=" + series +
                                            "' -m '(0008,0018)=" + series + "." + std::to_string(i % 2) +
                                            "' -m '(0020,0013)=" + std::to_string(i % 2 + 1) + "' '" +
                                            dir_->file(name) + "' 2>&1",
                                        &status);
            ASSERT_EQ(status, 0) << log;
        }
        int status = 0;
        const std::string log =
            run("cd '" + dir_->path().string() + "' && dcmmkdir -Pgp +I +D MKDIR" + files + " 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
        sources_.push_back(dir_->file("MKDIR"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::ScratchDir* dir_;
    static std::vector<std::string> sources_;
};
testsupport::ScratchDir* DicomDirEdits::dir_ = nullptr;
std::vector<std::string> DicomDirEdits::sources_;

// Records stored as UN are read as records: written back, the directory reaches them as its
// source does.
TEST_F(DicomDirEdits, RecordsStoredAsUNKeepTheirLinks) {
    std::vector<std::string> args;
    for (const std::string& source : sources_) {
        auto doc = openDirectory(source);
        ASSERT_NE(doc, nullptr) << source;
        std::unique_ptr<KelvoDicomDataItemGroup> records(doc->rootDirectory());
        ASSERT_NE(records, nullptr) << source;
        EXPECT_GT(records->count(), 0) << source;
        const std::string out = dir_->file("COPY" + std::to_string(args.size() / 2));
        doc->toDicomFile(out.c_str(), 0);
        ASSERT_EQ(doc->Error(), 0) << source;
        args.push_back(source);
        args.push_back(out);
    }
    const std::vector<Peer> read = peer(*dir_, args);
    for (size_t i = 0; i < args.size(); i += 2) {
        EXPECT_NE(read[i].hierarchy.find("unreachable 0\n"), std::string::npos)
            << args[i] << read[i].hierarchy;
        EXPECT_NE(read[i + 1].hierarchy.find("unreachable 0\n"), std::string::npos) << args[i];
        EXPECT_NE(read[i + 1].hierarchy.find("last root right\n"), std::string::npos) << args[i];
        EXPECT_EQ(records(read[i + 1].hierarchy), records(read[i].hierarchy)) << args[i];
        const std::string count = std::to_string(read[i].places.size());
        EXPECT_NE(read[i + 1].hierarchy.find("dcmdump reaches " + count + " of " + count + "\n"),
                  std::string::npos)
            << args[i] << read[i + 1].hierarchy;
    }
}

// From every directory, the first and the last record of each level taken out with everything
// under it, and a record of each level added after the first of its level: written, every other
// record is where its source had it, and every record is reached.
TEST_F(DicomDirEdits, RecordsRemovedAndAddedLeaveTheOthersInPlace) {
    const std::vector<Peer> sources = peer(*dir_, sources_);
    std::vector<std::string> expected, written;
    int n = 0;
    for (size_t s = 0; s < sources_.size(); ++s) {
        const std::vector<Place>& places = sources[s].places;
        ASSERT_FALSE(places.empty()) << sources_[s] << sources[s].hierarchy;
        for (const char* type : {"PATIENT", "STUDY", "SERIES", "IMAGE"}) {
            std::vector<const Place*> ofType;
            for (const Place& p : places)
                if (p.type == type) ofType.push_back(&p);
            ASSERT_FALSE(ofType.empty()) << sources_[s] << " " << type;
            for (const Place* removed : {ofType.front(), ofType.back()}) {
                const std::string out = dir_->file("EDIT" + std::to_string(++n));
                writeWithout(sources_[s], removed->subtree, out);
                expected.push_back(sources_[s] + "|skip=" + placesList(removed->subtree));
                written.push_back(out);
            }
            auto doc = openDirectory(sources_[s]);
            ASSERT_NE(doc, nullptr);
            std::unique_ptr<KelvoDicomDataItemGroup> records(doc->rootDirectory());
            std::unique_ptr<Kelvo_QTObj> model(records->getObjValue(ofType.front()->index + 1));
            KelvoDicomDataItem added = newRecord(static_cast<KelvoDicomDataItem&>(*model), type);
            QTAtom item = 0;
            ASSERT_EQ(QTInsertChild(doc->Dictionary(), doc->getRootOfItems(), kDicomItemAtom, 0,
                                    int16_t(ofType.front()->index + 2), 0, nullptr, &item),
                      noErr);
            ASSERT_EQ(QTReplaceAtom(doc->Dictionary(), item, added.Dictionary(), added.getRootOfItems()),
                      noErr);
            const std::string out = dir_->file("EDIT" + std::to_string(++n));
            doc->toDicomFile(out.c_str(), 0);
            ASSERT_EQ(doc->Error(), 0) << sources_[s] << " with a " << type;
            expected.push_back(sources_[s] + "|after=" + std::to_string(ofType.front()->index));
            written.push_back(out);
        }
    }
    expectAsExpected(*dir_, expected, written);
}

// Records taken out alone, with what lay under them left in memory: a patient, a study or a series
// (the first and the last of its type that has records under it), and a study with the first
// series under it. Written, what lay under each takes its place under the record above it (the
// root for a patient), in its order: every record is reached, and none is put under a record that
// was not above it in its source (a patient's studies under the patient before).
TEST_F(DicomDirEdits, RecordRemovedAloneLeavesWhatWasUnderItInItsPlace) {
    const std::vector<Peer> sources = peer(*dir_, sources_);
    std::vector<std::string> expected, written;
    int n = 0;
    for (size_t s = 0; s < sources_.size(); ++s) {
        const std::vector<Place>& places = sources[s].places;
        std::vector<std::vector<int>> cases;
        for (const char* type : {"PATIENT", "STUDY", "SERIES"}) {
            std::vector<const Place*> parents;
            for (const Place& p : places)
                if (p.type == type && p.subtree.size() > 1) parents.push_back(&p);
            ASSERT_FALSE(parents.empty()) << sources_[s] << " " << type;
            cases.push_back({parents.front()->index});
            if (parents.back() != parents.front()) cases.push_back({parents.back()->index});
            if (std::string(type) == "STUDY")
                for (int below : parents.front()->subtree)
                    if (places[size_t(below)].type == "SERIES") {
                        cases.push_back({parents.front()->index, below});
                        break;
                    }
        }
        for (const std::vector<int>& gone : cases) {
            const std::string out = dir_->file("ALONE" + std::to_string(++n));
            writeWithout(sources_[s], gone, out);
            expected.push_back(sources_[s] + "|alone=" + placesList(gone));
            written.push_back(out);
        }
    }
    expectAsExpected(*dir_, expected, written);
}

// Groups beside the file set, set through the document as a program sets them, are written and
// read back here and by pydicom; written with group lengths, every group has one (0004 included)
// and each is what DCMTK computes for the same file. A record is taken out as well, so that group
// 0004 is not the size it had in its file.
TEST_F(DicomDirEdits, OtherGroupsAndGroupLengthsAreWritten) {
    const std::vector<Peer> sources = peer(*dir_, {sources_[1], sources_.back()});
    for (size_t s = 0; s < sources.size(); ++s) {
        const std::string source = s == 0 ? sources_[1] : sources_.back();
        SCOPED_TRACE(source);
        auto doc = openDirectory(source);
        ASSERT_NE(doc, nullptr);
        const Place& last = sources[s].places.back();
        ASSERT_EQ(last.subtree.size(), 1u);
        ASSERT_EQ(QTRemoveAtom(doc->Dictionary(),
                               QTFindChildByIndex(doc->Dictionary(), doc->getRootOfItems(), kDicomItemAtom,
                                                  int16_t(last.index + 1), nullptr)),
                  noErr);
        KelvoDicomDataSet study(0x0008);
        study.setStringValueProperty(0x0005, "ISO_IR 100");
        doc->setObjValue(0x0008, &study);
        ASSERT_EQ(doc->Error(), 0);
        KelvoDicomDataSet privateGroup(0x0009);
        KelvoDicomDataNode creator("LO"), value("LO");
        creator.strValue("SYLMARK TEST");
        value.strValue("kept");
        privateGroup.setProperty(0x0010, "LO", creator);
        privateGroup.setProperty(0x1001, "LO", value);
        doc->setObjValue(0x0009, &privateGroup);
        ASSERT_EQ(doc->Error(), 0);
        const std::string out = dir_->file("GROUPS" + std::to_string(s));
        doc->toDicomFile(out.c_str(), 1);
        ASSERT_EQ(doc->Error(), 0);

        auto back = openDirectory(out);
        ASSERT_NE(back, nullptr);
        std::unique_ptr<Kelvo_QTObj> readStudy(back->getObjValue(0x0008));
        std::unique_ptr<Kelvo_QTObj> readPrivate(back->getObjValue(0x0009));
        ASSERT_TRUE(readStudy && readPrivate);
        EXPECT_STREQ(static_cast<KelvoDicomDataSet&>(*readStudy).getStringValueProperty(0x0005),
                     "ISO_IR 100");
        EXPECT_STREQ(static_cast<KelvoDicomDataSet&>(*readPrivate).getStringValueProperty(0x0010),
                     "SYLMARK TEST");
        const std::string script = dir_->file("groups.py");
        testsupport::writeFile(script, R"PY(
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
print(ds.SpecificCharacterSet, ds[0x00090010].value, ds[0x00091001].VR, ds[0x00091001].value)
print(sorted('%04x' % e.tag.group for e in ds if e.tag.element == 0))
)PY");
        EXPECT_EQ(run("/usr/bin/python3 '" + script + "' '" + out + "' 2>&1"),
                  "ISO_IR 100 SYLMARK TEST LO kept\n['0004', '0008', '0009']\n");
        const std::string again = out + "-DCMTK";
        // Undefined lengths kept, as written; the meta group is DCMTK's own.
        run("dcmconv +g= -e '" + out + "' '" + again + "'");
        const std::string lengths = "2>&1 | grep -E '^\\([0-9a-f]{4},0000\\)' | grep -v '^(0002'";
        EXPECT_EQ(run("dcmdump '" + out + "' " + lengths), run("dcmdump '" + again + "' " + lengths));
        EXPECT_NE(run("dcmdump '" + out + "' " + lengths).find("(0004,0000) UL"), std::string::npos);

        const std::vector<Peer> h = peer(*dir_, {source + "|skip=" + std::to_string(last.index), out});
        EXPECT_EQ(records(h[1].hierarchy), records(h[0].hierarchy));
        EXPECT_NE(h[1].hierarchy.find("unreachable 0\n"), std::string::npos) << h[1].hierarchy;
    }
}

} // namespace
