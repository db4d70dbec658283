// The start of a Python peer script that makes RT structure sets whose Contour Data are too long
// for a 16-bit length, as real archives hold them: pydicom's rtstruct.dcm with (3006,0050) of
// 30,000 DS values of every form (about 260 KB) stored as UN, at the top level and inside
// (3006,0039)/(3006,0040). Run with the output folder as its first argument, it writes there
// rt_un.dcm (explicit VR little endian) and rt_implicit.dcm (implicit VR little endian, from which
// DCMTK makes the big-endian form), and the values: one a line in contour.values, as stored in
// contour.raw. A script goes on after it with `out` set to that folder.
#pragma once

namespace testsupport {

inline constexpr const char* kRTContourScript = R"PY(
import os, sys
import pydicom
from pydicom.dataelem import DataElement
from pydicom.dataset import FileMetaDataset
out = sys.argv[1]
corpus = os.path.join(os.path.dirname(pydicom.__file__), 'data', 'test_files')
ds = pydicom.dcmread(os.path.join(corpus, 'rtstruct.dcm'), force=True)
vals = []
for i in range(30000):
    k = i % 6
    if k == 0: vals.append(str(i))
    elif k == 1: vals.append('-%d.%d' % (i % 997, i % 89))
    elif k == 2: vals.append('%.6e' % ((i - 15000) * 1.37e-7))
    elif k == 3: vals.append('-0')
    elif k == 4: vals.append('%d.5' % (i * 7919))
    else: vals.append('1.23456789012345'[: 3 + i % 14])
raw = '\\'.join(vals)
if len(raw) % 2: raw += ' '
raw = raw.encode()
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = ds.SOPClassUID
meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
meta.TransferSyntaxUID = '1.2.840.10008.1.2.1'
ds.file_meta = meta
ds.preamble = b'\0' * 128
contour = ds.ROIContourSequence[1].ContourSequence[0]
del contour.ContourData
contour.add(DataElement(0x30060050, 'UN', raw))
ds.add(DataElement(0x30060050, 'UN', raw))
ds.is_implicit_VR, ds.is_little_endian = False, True
ds.save_as(out + '/rt_un.dcm', write_like_original=False)
ds.file_meta.TransferSyntaxUID = '1.2.840.10008.1.2'
ds.is_implicit_VR = True
ds.save_as(out + '/rt_implicit.dcm', write_like_original=False)
open(out + '/contour.values', 'w').write('\n'.join(vals))
open(out + '/contour.raw', 'wb').write(raw)
)PY";

} // namespace testsupport
