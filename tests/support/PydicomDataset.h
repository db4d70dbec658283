// The lines a Python peer script that writes DICOM files with pydicom takes after
// SYLMARK_PYDICOM_PINNED: `new_dataset`, the data set of an image file in explicit VR little
// endian form (its meta header naming `syntax`), with the image pixel description (`bits`
// allocated, `stored` of them, unsigned unless `signed`) and no pixel data yet, and
// `save_encapsulated`, which stores frames encapsulated and writes the file.
#pragma once

#define SYLMARK_PYDICOM_DATASET                                                                              \
    "from pydicom.dataset import Dataset, FileMetaDataset\n"                                                 \
    "from pydicom.encaps import encapsulate\n"                                                               \
    "from pydicom.uid import generate_uid\n"                                                                 \
    "def new_dataset(rows, cols, samples, photometric, bits, stored, syntax='1.2.840.10008.1.2.1',\n"        \
    "                sop='1.2.840.10008.5.1.4.1.1.7', modality='OT', signed=False):\n"                       \
    "    meta = FileMetaDataset()\n"                                                                         \
    "    meta.MediaStorageSOPClassUID = sop\n"                                                               \
    "    meta.MediaStorageSOPInstanceUID = generate_uid()\n"                                                 \
    "    meta.TransferSyntaxUID = syntax\n"                                                                  \
    "    ds = Dataset(); ds.file_meta = meta\n"                                                              \
    "    ds.is_little_endian = True; ds.is_implicit_VR = False\n"                                            \
    "    ds.SOPClassUID = sop; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"                        \
    "    ds.Modality = modality; ds.PatientName = 'Peer^Fixture'\n"                                          \
    "    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples\n"                                    \
    "    ds.PhotometricInterpretation = photometric\n"                                                       \
    "    if samples > 1: ds.PlanarConfiguration = 0\n"                                                       \
    "    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1\n"                           \
    "    ds.PixelRepresentation = 1 if signed else 0\n"                                                      \
    "    return ds\n"                                                                                        \
    "def save_encapsulated(ds, frames, path):\n"                                                             \
    "    ds.NumberOfFrames = len(frames)\n"                                                                  \
    "    ds.PixelData = encapsulate(frames, has_bot=True)\n"                                                 \
    "    ds['PixelData'].is_undefined_length = True\n"                                                       \
    "    ds.save_as(path, write_like_original=False)\n"
