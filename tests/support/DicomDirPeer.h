// The DICOMDIR peer of the tests: what dcmdump and pydicom read in a directory, to compare a copy
// the system wrote with its source.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// What dcmdump and pydicom read in each file given, one block a file after "== FILE": the data
// set's elements as dcmdump prints them (encoding aside: sequence and item lengths, delimiters),
// then every element as pydicom reads it, then the hierarchy pydicom's FileSet builds. Offsets are
// shown as the record they name (its place in the records sequence), never as numbers.
inline const char* const kDicomDirPeer = R"PY(
import re, subprocess, sys, warnings
warnings.filterwarnings('ignore')
from pydicom import dcmread
from pydicom.dicomdir import DicomDir
from pydicom.fileset import FileSet

OFFSETS = {0x00041200, 0x00041202, 0x00041400, 0x00041420}

def dcmdump(path):
    text = subprocess.run(['dcmdump', '+L', path], capture_output=True).stdout.decode('latin-1')
    lines = text.split('\n')
    lines = lines[lines.index('# Dicom-Data-Set') + 1:]
    # The records in file order: dcmdump names each record item's offset (in decimal) on the line
    # after it.
    starts = [int(m.group(1)) for m in (re.search(r'offset=\$(\d+)', l) for l in lines) if m]
    index = {s: i for i, s in enumerate(starts)}
    for l in lines:
        if not l.strip() or 'offset=$' in l or re.match(r'\s*\(fffe,e0[0d]d\)', l):
            continue
        m = re.match(r'(\s*\((0004),(1200|1202|1400|1420)\)) up (\d+)', l)
        if m:
            value = int(m.group(4))
            print(m.group(1), '->', 'none' if value == 0 else index.get(value, 'nowhere'))
            continue
        if re.match(r'\s*\(fffe,e000\)', l) or ' SQ (' in l:
            l = re.sub(r'\s+# +(\d+|u/l), .*$', '', re.sub(r'(explicit|undefined) length ', '', l))
        print(l.rstrip())

def elements(ds, index, depth):
    for e in ds:
        pad = '  ' * depth
        vr = getattr(e.VR, 'value', e.VR)
        if e.tag in OFFSETS:
            print(pad, e.tag, vr, '->', 'none' if e.value == 0 else index.get(e.value, 'nowhere'))
        elif vr == 'SQ':
            print(pad, e.tag, 'SQ', len(e.value), 'items')
            for k, item in enumerate(e.value):
                print(pad, ' item', k)
                elements(item, index, depth + 2)
        else:
            print(pad, e.tag, vr, repr(e.value))

def hierarchy(node, depth):
    r = node._record
    key = r.get('PatientID') or r.get('StudyInstanceUID') or r.get('SeriesInstanceUID') or r.get('ReferencedSOPInstanceUIDInFile')
    print('  ' * depth, r.DirectoryRecordType, key, r.get('PatientName', ''), r.get('ReferencedFileID', ''))
    for c in node.children:
        hierarchy(c, depth + 1)

for path in sys.argv[1:]:
    print('== FILE')
    dcmdump(path)
    try:
        ds = dcmread(path)
    except Exception as e:
        # A directory whose records pydicom cannot walk is read as a plain data set.
        print('pydicom refuses the records:', type(e).__name__)
        parse, DicomDir.parse_records = DicomDir.parse_records, lambda self: None
        ds = dcmread(path)
        DicomDir.parse_records = parse
    records = ds.get(0x00041220)
    index = {r.seq_item_tell: i for i, r in enumerate(records.value)} if records is not None and records.VR == 'SQ' else {}
    print('-- pydicom')
    elements(ds, index, 0)
    print('-- FileSet')
    try:
        fs = FileSet(ds)
        print(len(fs), 'instances')
        for node in fs._tree.children:
            hierarchy(node, 0)
    except Exception as e:
        print('no FileSet:', type(e).__name__)
)PY";

// One block of the peer's output a file.
inline std::vector<std::string> dicomDirPeerBlocks(const std::string& text) {
    std::vector<std::string> out;
    const std::string mark = "== FILE\n";
    for (size_t at = text.find(mark); at != std::string::npos;) {
        const size_t next = text.find(mark, at + mark.size());
        out.push_back(
            text.substr(at + mark.size(), next == std::string::npos ? next : next - at - mark.size()));
        at = next;
    }
    return out;
}

} // namespace testsupport
