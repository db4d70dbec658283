# Seeds for long display fuzzing runs, made at run time from small images of pydicom's corpus:
# palettes on colour images (native, RLE, JPEG), empty, zero and extreme rescales and windows, and
# signed samples of 8, 16 and 32 bits. Large images are cut to a few rows, so that each seed stays
# small enough for the fuzzer to mutate.
#   make_display_corpus_seeds.py PYDICOM_TEST_FILES OUT
import os, sys, warnings
warnings.filterwarnings('ignore')
import numpy as np
import pydicom

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def load(name, rows=None):
    ds = pydicom.dcmread(os.path.join(src, name))
    if rows is not None:
        # Keep the first rows of a native image.
        bits = ds.BitsAllocated * ds.SamplesPerPixel
        ds.PixelData = ds.PixelData[:(rows * ds.Columns * bits + 7) // 8]
        ds.Rows = rows
        if 'NumberOfFrames' in ds:
            ds.NumberOfFrames = 1
    return ds


def save(ds, name):
    ds.save_as(os.path.join(out, 'corpus-' + name), write_like_original=False)


def palette(ds, entries=16, first=0, bits=16, uid=True):
    for k, scale in enumerate((1, 3, 5)):
        ds.add_new(0x00281101 + k, 'US', [entries % 65536, first, bits])
        lut = (np.arange(entries) * scale * (4096 if bits == 16 else 16)) % (1 << bits)
        ds.add_new(0x00281201 + k, 'OW', lut.astype('<u2').tobytes())
    if uid:
        ds.add_new(0x00281199, 'UI', '1.2.826.0.1.3680043.9.7133.1')


def elements(ds, **values):
    tags = {'center': (0x00281050, 'DS'), 'width': (0x00281051, 'DS'), 'intercept': (0x00281052, 'DS'),
            'slope': (0x00281053, 'DS'), 'type': (0x00281054, 'LO'), 'explanation': (0x00281055, 'LO')}
    for key, value in values.items():
        tag, vr = tags[key]
        ds.add_new(tag, vr, value)


# Palettes on three-sample images: interleaved and planar, with Photometric Interpretation RGB and
# PALETTE COLOR, compressed with RLE and baseline JPEG (YBR_FULL).
ds = load('SC_rgb_small_odd.dcm')
palette(ds)
save(ds, 'rgb_palette.dcm')
ds.PlanarConfiguration = 1
save(ds, 'rgb_planar_palette.dcm')
ds.PhotometricInterpretation = 'PALETTE COLOR'
save(ds, 'palette_color_three_samples.dcm')
ds = load('SC_rgb_rle.dcm')
palette(ds, entries=256, bits=8)
save(ds, 'rgb_rle_palette.dcm')
ds = load('SC_rgb_small_odd_jpeg.dcm')
palette(ds, uid=False)
save(ds, 'ybr_full_jpeg_palette.dcm')
ds = load('SC_ybr_full_422_uncompressed.dcm', rows=5)
palette(ds, entries=0, first=65535)
save(ds, 'ybr_full_422_palette.dcm')

# Signed 16-bit MR rows: no window, empty window and rescale elements, a window of no width,
# a negative one, and rescales of slope 0, no number and extreme values.
cases = {
    'mr_empty_window.dcm': dict(center='', width='', explanation=''),
    'mr_empty_rescale.dcm': dict(slope='', intercept='', type=''),
    'mr_zero_width.dcm': dict(center='0', width='0'),
    'mr_negative_width.dcm': dict(center='-1024', width='-1'),
    'mr_zero_slope.dcm': dict(slope='0', intercept='-1024'),
    'mr_nan_slope.dcm': dict(slope='NaN', intercept='inf'),
    'mr_extreme_rescale.dcm': dict(slope='1e308', intercept='-2147483648'),
    'mr_narrow_window.dcm': dict(center='-0.5', width='0.5', slope='-1', intercept='2147483647'),
}
for name, values in cases.items():
    ds = load('MR_small.dcm', rows=7)
    for tag in (0x00281050, 0x00281051):
        if tag in ds:
            del ds[tag]
    elements(ds, **values)
    save(ds, name)
ds = load('MR_small.dcm', rows=7)
del ds[0x00281050], ds[0x00281051]
save(ds, 'mr_no_window.dcm')

# The same rows as signed 8-bit samples and as 12 bits stored in 16.
ds = load('MR_small.dcm', rows=7)
a = np.frombuffer(ds.PixelData, '<i2')
ds.PixelData = ((a >> 3) - 128).astype('i1').tobytes()
ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
elements(ds, center='', width='')
save(ds, 's8_empty_window.dcm')
ds = load('MR_small.dcm', rows=7)
ds.BitsStored, ds.HighBit = 12, 11
elements(ds, slope='2.5', intercept='-1024')
save(ds, 's12_rescale.dcm')

# CT rows with their rescale made empty one element at a time.
for name, values in (('ct_empty_slope.dcm', dict(slope='')), ('ct_empty_intercept.dcm', dict(intercept='')),
                     ('ct_zero_slope_window.dcm', dict(slope='0', center='40', width='400'))):
    ds = load('CT_small.dcm', rows=5)
    elements(ds, **values)
    save(ds, name)

# 32-bit dose grids: unsigned and signed, with empty and negative rescales.
ds = load('rtdose_1frame.dcm')
elements(ds, slope='', intercept='', center='', width='')
save(ds, 'dose32_empty.dcm')
ds.PixelRepresentation = 1
elements(ds, slope='-0.001', intercept='-1e9')
save(ds, 'dose32_signed.dcm')

# One-bit rows, with a palette and empty windows.
ds = load('liver_1frame.dcm', rows=8)
elements(ds, center='', width='')
save(ds, 'bit1_empty_window.dcm')
palette(ds, entries=2)
ds.PhotometricInterpretation = 'PALETTE COLOR'
save(ds, 'bit1_palette.dcm')

# Compressed signed frames (RLE, JPEG 2000) with empty and zero elements.
ds = load('MR_small_RLE.dcm')
elements(ds, center='', width='0', slope='')
save(ds, 'mr_rle_empty.dcm')
ds = load('693_J2KI.dcm')
elements(ds, slope='0', intercept='', center='', width='')
save(ds, 'j2k_signed_empty.dcm')
