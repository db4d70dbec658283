# Seed files for the round-trip harness, each a few KB (one of about 70 KB): made with pydicom
# from pydicom's own small files or from scratch, compressed with DCMTK's and GDCM's tools, a
# directory made by dcmmkdir, then patched where a writer would never go (blank VR bytes, odd
# lengths, directory offsets that overrun or loop, broken character-set escapes).
#   python3 make_round_trip_inputs.py <output folder>
import os, shutil, struct, subprocess, sys, tempfile, warnings
warnings.filterwarnings('ignore')
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.sequence import Sequence

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp()
DATA = os.path.dirname(pydicom.__file__) + '/data'
SC = '1.2.840.10008.5.1.4.1.1.7'
ELE = '1.2.840.10008.1.2.1'
ILE = '1.2.840.10008.1.2'


def tmp(name):
    return os.path.join(work, name)


def save(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def image(rows, cols, frames=1, bits=8, stored=None, signed=0, syntax=ELE, uid='1.2.3.4'):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SC
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = syntax == ILE
    ds.SOPClassUID = SC
    ds.SOPInstanceUID = uid
    ds.PatientName = 'Round^Trip'
    ds.PatientID = 'RT1'
    ds.StudyInstanceUID = uid + '.1'
    ds.SeriesInstanceUID = uid + '.2'
    ds.Modality = 'OT'
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.BitsAllocated = bits
    ds.BitsStored = stored or bits
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = signed
    if frames > 1:
        ds.NumberOfFrames = frames
    top = 1 << ds.BitsStored
    values = (np.arange(frames * rows * cols) * 37 % top).astype(np.uint16 if bits == 16 else np.uint8)
    ds.PixelData = values.tobytes()
    return ds


def write(ds, path):
    ds.save_as(path, write_like_original=False)
    return open(path, 'rb').read()


def fragments(path):
    ds = pydicom.dcmread(path)
    frames = int(getattr(ds, 'NumberOfFrames', 1))
    return ds, [f for f in generate_pixel_data_frame(ds.PixelData, frames)]


def element(group, elem, vr, value, implicit=False):
    """One explicit (or implicit) little-endian element, its header in the form of its VR."""
    tag = struct.pack('<HH', group, elem)
    if implicit:
        return tag + struct.pack('<I', len(value)) + value
    if vr in (b'OB', b'OW', b'OF', b'SQ', b'UT', b'UN', b'UC', b'UR', b'OD', b'OL', b'OV', b'SV', b'UV'):
        return tag + vr + b'\0\0' + struct.pack('<I', len(value)) + value
    return tag + vr + struct.pack('<H', len(value)) + value


UNDEF = 0xFFFFFFFF
ITEM = struct.pack('<HHI', 0xFFFE, 0xE000, UNDEF)
ITEM_END = struct.pack('<HHI', 0xFFFE, 0xE00D, 0)
SEQ_END = struct.pack('<HHI', 0xFFFE, 0xE0DD, 0)


def part10(body, syntax=ELE, uid='1.2.3.9'):
    """A preamble and a meta group in front of `body`, a data set already encoded."""
    def ui(text):
        b = text.encode()
        return b + b'\0' * (len(b) & 1)
    meta = (element(2, 1, b'OB', b'\0\1') + element(2, 2, b'UI', ui(SC)) + element(2, 3, b'UI', ui(uid)) +
            element(2, 0x10, b'UI', ui(syntax)) + element(2, 0x12, b'UI', ui('1.2.3.4.5.6')))
    return b'\0' * 128 + b'DICM' + element(2, 0, b'UL', struct.pack('<I', len(meta))) + meta + body


def ident(uid='1.2.3.9'):
    u = uid.encode() + b'\0' * (len(uid) & 1)
    return element(8, 0x16, b'UI', SC.encode() + b'\0') + element(8, 0x18, b'UI', u)


# --- Undefined-length UN holding items --------------------------------------------------------
inner = element(0x0008, 0x1150, b'', b'1.2.840.10008.5.1.4.1.1.7\0', implicit=True) + \
        element(0x0008, 0x1155, b'', b'1.2.3.4.5\0', implicit=True)
seq_value = struct.pack('<HHI', 0xFFFE, 0xE000, len(inner)) + inner
nested = struct.pack('<HHI', 0x0008, 0x1199, UNDEF) + ITEM + inner + ITEM_END + SEQ_END
un_items = ITEM + nested + element(0x0020, 0x000E, b'', b'1.2.3.6\0', implicit=True) + ITEM_END + \
           ITEM + ITEM_END + SEQ_END
body = ident() + \
    struct.pack('<HH', 0x0008, 0x1115) + b'UN\0\0' + struct.pack('<I', UNDEF) + un_items + \
    element(0x0009, 0x0010, b'LO', b'SYLMARK FUZZ') + \
    struct.pack('<HH', 0x0009, 0x1001) + b'UN\0\0' + struct.pack('<I', UNDEF) + un_items + \
    element(0x0009, 0x1002, b'UN', struct.pack('<HHI', 0xFFFE, 0xE000, len(inner)) + inner) + \
    element(0x0010, 0x0010, b'PN', b'Un^Seq')
save('un_sequences.dcm', part10(body))
# A known sequence stored as UN with a defined length (typed by the dictionary when read).
save('un_defined_sequence.dcm', part10(ident() + element(0x0008, 0x1140, b'UN', seq_value) +
                                       element(0x0010, 0x0010, b'PN', b'Un^Defined')))

# --- Odd lengths --------------------------------------------------------------------------------
odd_item = ITEM + element(0x0008, 0x1150, b'UI', b'1.2.3') + ITEM_END + SEQ_END
save('odd_length_before_delimiter.dcm',
     part10(ident() + struct.pack('<HH', 0x0008, 0x1140) + b'SQ\0\0' + struct.pack('<I', UNDEF) + odd_item +
            element(0x0010, 0x0010, b'PN', b'Odd^Ok')))
save('odd_length_value.dcm', part10(ident() + element(0x0010, 0x0010, b'PN', b'Smith') +
                                    element(0x0010, 0x0020, b'LO', b'ID1 ')))

# --- Blank VR bytes -----------------------------------------------------------------------------
blank = bytearray(write(image(3, 5, uid='1.2.3.10'), tmp('blank.dcm')))
for tag in (b'\x10\x00\x10\x00', b'\x28\x00\x10\x00', b'\x08\x00\x60\x00'):
    at = blank.find(tag + b'PN') if tag == b'\x10\x00\x10\x00' else blank.find(tag, 132 + 12)
    blank[at + 4:at + 6] = b'  '
save('blank_vr.dcm', bytes(blank))

# --- A value over 64 KB stored as UN ------------------------------------------------------------
big = image(2, 3, uid='1.2.3.11')
big.add_new((0x0020, 0x4000), 'UN', (b'Long comment ' * 5400)[:70000])
save('long_value_as_un.dcm', write(big, tmp('big.dcm')))

# --- Character sets -----------------------------------------------------------------------------
for src, name, raw in (
        ('chrH31.dcm', 'iso2022_broken_escape.dcm', b'Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$B'),
        ('chrX1.dcm', 'utf8_invalid_bytes.dcm', b'Wang^Xiao\xff\xfe=\xe7\x8e^\xc3')):
    ds = pydicom.dcmread(os.path.join(DATA, 'charset_files', src))
    if 'PixelData' in ds:
        ds.Rows = ds.Columns = 2
        ds.SamplesPerPixel = 1
        ds.BitsAllocated = 8
        ds.BitsStored = 8
        ds.HighBit = 7
        ds.PixelData = b'\x10\x80\xf0\x40'
    ds.add_new((0x0010, 0x1001), 'PN', raw)  # Other Patient Names: bytes kept as given
    ds[(0x0010, 0x1001)].value = raw
    ds.add_new((0x0008, 0x1030), 'LO', raw[:12])
    seq_item = Dataset()
    seq_item.SpecificCharacterSet = 'ISO_IR 100'
    seq_item.add_new((0x0010, 0x0010), 'PN', b'M\xfcller^J\xf6rg')
    ds.add_new((0x0008, 0x1110), 'SQ', Sequence([seq_item]))
    save(name, write(ds, tmp(name)))
ds = pydicom.dcmread(os.path.join(DATA, 'charset_files', 'chrX1.dcm'))
ds.SpecificCharacterSet = ['', 'ISO 2022 IR 13', 'ISO 2022 IR 87', 'ISO 2022 IR 149', 'ISO 2022 IR 58']
ds.add_new((0x0008, 0x1030), 'LO', b'\x1b$)C\xc7\xd1\x1b(B\x1b$A\xb0\xa1\x1b$B;3\x1b(J\xb1')
if 'PixelData' in ds:
    del ds.PixelData
save('iso2022_many_sets.dcm', write(ds, tmp('many.dcm')))

# --- Small compressed frames --------------------------------------------------------------------
native16 = tmp('n16.dcm')
write(image(5, 7, frames=2, bits=16, stored=12, uid='1.2.3.12'), native16)
native8 = tmp('n8.dcm')
write(image(6, 5, frames=2, uid='1.2.3.13'), native8)
run('dcmcrle', native16, tmp('rle16.dcm'))
save('rle_2frame_12bit.dcm', open(tmp('rle16.dcm'), 'rb').read())
run('dcmcjpeg', '+e1', native16, tmp('jpll16.dcm'))
save('jpeg_lossless_2frame_12bit.dcm', open(tmp('jpll16.dcm'), 'rb').read())
run('dcmcjpeg', '+eb', native8, tmp('jpb8.dcm'))
save('jpeg_baseline_2frame.dcm', open(tmp('jpb8.dcm'), 'rb').read())
# JPEG 2000 through OpenJPEG, one codestream a frame, encapsulated by pydicom.
j2k = image(5, 7, frames=2, bits=16, stored=12, syntax='1.2.840.10008.1.2.4.90', uid='1.2.3.14')
streams = []
for k, frame in enumerate(np.frombuffer(j2k.PixelData, np.uint16).reshape(2, 5, 7)):
    pgm, code = tmp('f%d.pgm' % k), tmp('f%d.j2k' % k)
    with open(pgm, 'wb') as f:
        f.write(b'P5\n7 5\n4095\n' + frame.astype('>u2').tobytes())
    run('opj_compress', '-i', pgm, '-o', code, '-n', '2')
    streams.append(open(code, 'rb').read())
j2k.PixelData = encapsulate(streams)
j2k['PixelData'].VR = 'OB'
j2k['PixelData'].is_undefined_length = True
save('j2k_2frame_12bit.dcm', write(j2k, tmp('j2k16.dcm')))

# --- Encapsulated icons (0088,0200) -------------------------------------------------------------
for main, name in ((tmp('jpb8.dcm'), 'icon_jpeg.dcm'), (tmp('j2k16.dcm'), 'icon_j2k.dcm')):
    ds, frames = fragments(main)
    icon = Dataset()
    icon.Rows, icon.Columns = int(ds.Rows), int(ds.Columns)
    icon.SamplesPerPixel = 1
    icon.PhotometricInterpretation = 'MONOCHROME2'
    icon.BitsAllocated = int(ds.BitsAllocated)
    icon.BitsStored = int(ds.BitsStored)
    icon.HighBit = int(ds.HighBit)
    icon.PixelRepresentation = 0
    icon.PixelData = encapsulate([frames[0]])
    icon['PixelData'].VR = 'OB'
    icon['PixelData'].is_undefined_length = True
    ds.IconImageSequence = Sequence([icon])
    ds.NumberOfFrames = 1
    ds.PixelData = encapsulate([frames[1]])
    ds['PixelData'].is_undefined_length = True
    save(name, write(ds, tmp(name)))

# --- A directory whose records overrun, loop and point into the middle of things ----------------
tree = tmp('fileset')
os.makedirs(os.path.join(tree, 'IMG'))
for k in range(2):
    ds = image(2, 2, uid='1.2.3.2%d' % k)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.3.20.1', '1.2.3.20.2'
    ds.StudyDate, ds.StudyTime, ds.StudyID = '20200101', '120000', 'S1'
    ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
    write(ds, os.path.join(tree, 'IMG', 'IM%d' % k))
here = os.getcwd()
os.chdir(tree)
run('dcmmkdir', '+r', '+id', '.', '+D', 'DICOMDIR', 'IMG')
os.chdir(here)
dicomdir = open(os.path.join(tree, 'DICOMDIR'), 'rb').read()
save('dicomdir.dcm', dicomdir)


def offsets(data, elem):
    """Where the values of (0004,elem) UL lie."""
    key = struct.pack('<HH', 4, elem) + b'UL' + struct.pack('<H', 4)
    at, found = 0, []
    while True:
        at = data.find(key, at)
        if at < 0:
            return found
        found.append(at + 8)
        at += 8


def patched(changes):
    d = bytearray(dicomdir)
    for pos, value in changes:
        d[pos:pos + 4] = struct.pack('<I', value & 0xFFFFFFFF)
    return bytes(d)


nexts, lowers, first, last = offsets(dicomdir, 0x1400), offsets(dicomdir, 0x1420), \
    offsets(dicomdir, 0x1200)[0], offsets(dicomdir, 0x1202)[0]
value = lambda pos: struct.unpack('<I', dicomdir[pos:pos + 4])[0]
record0 = value(first)
save('dicomdir_overrun.dcm', patched([(lowers[0], len(dicomdir) + 4096), (first, len(dicomdir) - 6)]))
save('dicomdir_loops.dcm', patched([(lowers[0], record0), (nexts[-1], record0)]))
save('dicomdir_mid_element.dcm', patched([(lowers[1], value(lowers[1]) + 3), (last, 1)]))
save('dicomdir_self_next.dcm', patched([(nexts[0], record0), (lowers[-1], value(first) - 132)]))

shutil.rmtree(work)
