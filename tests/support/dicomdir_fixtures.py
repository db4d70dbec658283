"""Makes DICOMDIRs with top-level elements outside group 0004, one folder a case, in OUT:
made by pydicom's FileSet and by DCMTK's dcmmkdir from small image files made here, with 0, 1
and many records in a hierarchy of patients, studies, series and images, records holding names
outside ASCII in ISO_IR 100 and ISO_IR 192, a file-set descriptor (0004,1141) / (0004,1142),
private groups and elements before and after group 0004. One more, RECORDS_AS_OB, holds its
record sequence as 4 bytes of OB. Prints each case's folder name.
    python3 dicomdir_fixtures.py OUT
"""
import os
import subprocess
import sys
import warnings

warnings.filterwarnings('ignore')
from pydicom import dcmread
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO, DicomFileLike
from pydicom.filewriter import write_dataset
from pydicom.fileset import FileSet

SC = '1.2.840.10008.5.1.4.1.1.7'
ROOT = '1.2.826.0.1.3680043.2.1143.60.'


def image(charset, patient, name, study, series, number):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SC
    uid = ROOT + '%d.%d.%d.%d' % (patient, study, series, number)
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = '1.2.840.10008.1.2.1'
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SpecificCharacterSet = charset
    ds.SOPClassUID, ds.SOPInstanceUID = SC, uid
    ds.PatientName = name
    ds.PatientID = 'PAT%d' % patient
    ds.StudyInstanceUID = ROOT + '%d.%d' % (patient, study)
    ds.SeriesInstanceUID = ROOT + '%d.%d.%d' % (patient, study, series)
    ds.StudyDate, ds.StudyTime, ds.StudyID = '20240102', '101500', 'S%d%d' % (patient, study)
    ds.AccessionNumber, ds.StudyDescription = '', name.split('^')[0]
    ds.Modality, ds.SeriesNumber, ds.InstanceNumber = 'OT', series, number
    ds.ConversionType = 'WSD'
    ds.Rows = ds.Columns = 2
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = bytes([0, 64, 128, 255])
    return ds


# (patient, name, studies, series a study, images a series)
MANY_192 = [(1, 'Müller^Zoë', 2, 2, 2), (2, '山田^太郎=やまだ^たろう', 1, 1, 1)]
ONE_100 = [(1, 'Gaël^Ångström', 1, 1, 1)]
MANY_100 = [(1, 'Gaël^Ångström', 2, 2, 1), (2, 'Ørsted^Hans', 1, 2, 2)]


def images(charset, patients):
    for patient, name, studies, series, count in patients:
        for st in range(1, studies + 1):
            for se in range(1, series + 1):
                for n in range(1, count + 1):
                    yield image(charset, patient, name, st, se, n)


def with_extras(ds, charset, before=True):
    """The top-level elements of other groups, and the file-set descriptor."""
    ds.SpecificCharacterSet = charset
    ds.FileSetDescriptorFileID = ['README']
    ds.SpecificCharacterSetOfFileSetDescriptorFile = charset
    ds.add_new(0x00090010, 'LO', 'SYLMARK TEST')
    ds.add_new(0x00091001, 'LO', 'Grüße' if charset == 'ISO_IR 100' else 'Grüße 山')
    ds.add_new(0x00091002, 'US', [1, 65535])
    ds.add_new(0x00100010, 'PN', 'Fileset^Owner')
    ds.add_new(0x00204000, 'LT', 'after the records')
    if before:
        # Elements of a group before 0004: no standard one exists, a private-looking one will do.
        ds.add_new(0x00030010, 'LO', 'EARLY')
        ds.add_new(0x00031001, 'SH', 'before')


def pydicom_case(out, name, charset, patients, before=True):
    folder = os.path.join(out, name)
    os.makedirs(folder)
    fs = FileSet()
    for ds in images(charset, patients):
        fs.add(ds)
    fs.write(folder)
    # Read again, given the extra elements, and written by the FileSet (which places the records
    # and their offsets).
    path = os.path.join(folder, 'DICOMDIR')
    again = FileSet(dcmread(path))
    with_extras(again._ds, charset, before)
    with open(path, 'wb') as f:
        again._write_dicomdir(DicomFileLike(f))
    print(name)


def dcmmkdir_case(out, name, charset, patients):
    folder = os.path.join(out, name)
    os.makedirs(folder)
    files = []
    for i, ds in enumerate(images(charset, patients)):
        files.append('IM%05d' % i)
        ds.save_as(os.path.join(folder, files[-1]), write_like_original=False)
    with open(os.path.join(folder, 'README'), 'w') as f:
        f.write('descriptor\n')
    subprocess.run(['dcmmkdir', '-Pgp', '+I', '+D', 'DICOMDIR', '+F', 'SYLMARK_' + name[-3:],
                    '+R', 'README', '+C', charset] + files, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    # Elements after the records, appended in tag order (the set made by dcmmkdir ends with them),
    # leave every offset where it was.
    extra = Dataset()
    extra.SpecificCharacterSet = charset
    extra.add_new(0x00090010, 'LO', 'SYLMARK TEST')
    extra.add_new(0x00091001, 'LO', 'Grüße')
    extra.add_new(0x00204000, 'LT', 'after the records')
    tail = DicomBytesIO()
    tail.is_little_endian, tail.is_implicit_VR = True, False
    write_dataset(tail, extra)
    with open(os.path.join(folder, 'DICOMDIR'), 'ab') as f:
        f.write(tail.getvalue())
    print(name)


def records_as_ob(out):
    folder = os.path.join(out, 'RECORDS_AS_OB')
    os.makedirs(folder)
    fs = FileSet()
    fs.write(folder)
    path = os.path.join(folder, 'DICOMDIR')
    ds = dcmread(path)
    with_extras(ds, 'ISO_IR 100')
    ds[0x00041220] = DataElement(0x00041220, 'OB', b'\x01\x02\x03\x04')
    ds.save_as(path, write_like_original=True)
    print('RECORDS_AS_OB')


def main():
    out = sys.argv[1]
    pydicom_case(out, 'FILESET_MANY_192', 'ISO_IR 192', MANY_192)
    pydicom_case(out, 'FILESET_ONE_100', 'ISO_IR 100', ONE_100)
    pydicom_case(out, 'FILESET_NONE_100', 'ISO_IR 100', [], before=False)
    dcmmkdir_case(out, 'DCMMKDIR_MANY_100', 'ISO_IR 100', MANY_100)
    dcmmkdir_case(out, 'DCMMKDIR_ONE_192', 'ISO_IR 192', [(1, 'Дмитрий^Çelik', 1, 1, 1)])
    records_as_ob(out)


main()
