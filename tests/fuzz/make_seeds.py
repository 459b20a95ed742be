#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora and the synthetic regression inputs.

Seeds are small files of pydicom's test data (copied or cut down) and a few
hand-written samples; run with Debian's python3, from any folder. The output
is committed; rerun only to change it.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zlib

import pydicom

HERE = os.path.dirname(os.path.abspath(__file__))
PYDICOM = os.path.join(os.path.dirname(pydicom.__file__), 'data', 'test_files')


def put(kind, target, name, data):
    folder = os.path.join(HERE, kind, target)
    os.makedirs(folder, exist_ok=True)
    mode = 'wb' if isinstance(data, bytes) else 'w'
    with open(os.path.join(folder, name), mode) as out:
        out.write(data)


def copy(target, *names):
    for name in names:
        folder = os.path.join(HERE, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(PYDICOM, name), os.path.join(folder, os.path.basename(name)))


# --- Synthetic Part 10 files, explicit VR little endian ---------------------

def element(group, number, vr, value):
    if len(value) % 2:
        value += b'\0' if vr in (b'UI', b'OB') else b' '
    if vr in (b'OB', b'OW', b'SQ', b'UN', b'UT'):
        return struct.pack('<HH2sHI', group, number, vr, 0, len(value)) + value
    return struct.pack('<HH2sH', group, number, vr, len(value)) + value


def us(group, number, value):
    return element(group, number, b'US', struct.pack('<H', value))


def item(content):
    return struct.pack('<HHI', 0xFFFE, 0xE000, len(content)) + content


def encapsulated(*fragments):
    out = struct.pack('<HH2sHI', 0x7FE0, 0x0010, b'OB', 0, 0xFFFFFFFF) + item(b'')
    for fragment in fragments:
        out += item(fragment)
    return out + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0)


def part10(syntax, dataset):
    meta = (element(2, 1, b'OB', b'\0\1') + element(2, 2, b'UI', b'1.2.840.10008.5.1.4.1.1.7')
            + element(2, 3, b'UI', b'1.2.826.0.1.3680043.10.999.1') + element(2, 0x10, b'UI', syntax))
    return b'\0' * 128 + b'DICM' + element(2, 0, b'UL', struct.pack('<I', len(meta))) + meta + dataset


DEFLATED = b'1.2.840.10008.1.2.1.99'


def deflate(dataset):
    """Raw deflate, as the deflated transfer syntax stores the dataset."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(dataset) + packer.flush()


def image_header(rows, columns, samples, bits, frames=None):
    out = (element(8, 0x16, b'UI', b'1.2.840.10008.5.1.4.1.1.7')
           + element(8, 0x18, b'UI', b'1.2.826.0.1.3680043.10.999.1') + element(8, 0x60, b'CS', b'OT')
           + element(0x20, 0xD, b'UI', b'1.2.826.0.1.3680043.10.999.2')
           + element(0x20, 0xE, b'UI', b'1.2.826.0.1.3680043.10.999.3') + us(0x28, 2, samples)
           + element(0x28, 4, b'CS', b'RGB' if samples == 3 else b'MONOCHROME2'))
    if frames is not None:
        out += element(0x28, 8, b'IS', frames)
    return (out + us(0x28, 0x10, rows) + us(0x28, 0x11, columns) + us(0x28, 0x100, bits)
            + us(0x28, 0x101, bits) + us(0x28, 0x102, bits - 1) + us(0x28, 0x103, 0))


def declaring(name, frame_marker, size):
    """One of pydicom's compressed files with its Rows, Columns and the frame
    header's height and width set to `size`, its compressed data unchanged."""
    with open(os.path.join(PYDICOM, name), 'rb') as source:
        data = bytearray(source.read())
    for number in (0x10, 0x11):
        tag = struct.pack('<HH2sH', 0x28, number, b'US', 2)
        at = data.index(tag)
        data[at + 8:at + 10] = struct.pack('<H', size)
    at = data.index(frame_marker)
    data[at + 5:at + 9] = struct.pack('>HH', size, size)
    return bytes(data)


def big_endian(elements):
    """Explicit little-endian elements, without sequences, written big endian."""
    out = b''
    at = 0
    while at + 8 <= len(elements):
        group, number, vr = struct.unpack_from('<HH2s', elements, at)
        long_length = vr in (b'OB', b'OW', b'SQ', b'UN', b'UT')
        header = 12 if long_length else 8
        length = struct.unpack_from('<I' if long_length else '<H', elements, at + header - (4 if long_length else 2))[0]
        value = elements[at + header:at + header + length]
        word = 2 if vr in (b'US', b'SS', b'OW') else 4 if vr in (b'UL', b'SL', b'FL') else 1
        value = b''.join(value[i:i + word][::-1] for i in range(0, len(value), word))
        out += (struct.pack('>HH2sHI', group, number, vr, 0, length) if long_length
                else struct.pack('>HH2sH', group, number, vr, length)) + value
        at += header + length
    return out


def crossed_tags(count, implicit_little):
    """Empty elements whose tags descend read little endian and ascend read
    big endian: the bytes of the group and of the element number each run
    one up and one down."""
    out = b''
    for i in range(count):
        high, low = 0x10 + i // 0xF0, i % 0xF0
        out += bytes((high, 0xFF - high, low, 0xFF - low)) + (bytes(4) if implicit_little else b'LO\0\0')
    return out


def deflated_to_budget(unread, past=0):
    """A deflated file whose meta header and dataset, less its last `unread`
    bytes, take the file's size plus 64 MiB and `past` bytes more. `past` is
    made by bytes after the deflated stream, which only the file's size
    counts."""
    pixels = element(0x7FE0, 0x10, b'OB', b'\x5a' * 16)
    zeros = (64 << 20) - 2 * past
    for _ in range(50):
        dataset = image_header(4, 4, 1, 8) + element(9, 0x10, b'LO', b'PROBE') + element(9, 0x1010, b'OB', bytes(zeros)) + pixels
        file = part10(DEFLATED, deflate(dataset))
        meta = len(file) - len(deflate(dataset))
        over = meta + len(dataset) - unread - (len(file) + (64 << 20))
        if over == 2 * past:
            return file + bytes(past)
        zeros -= over - 2 * past
    raise RuntimeError('no deflated file fits the budget')


def j2k_codestream(width, height, tile):
    siz = struct.pack('>HHHIIIIIIIIH', 0xFF51, 41, 0, width, height, 0, 0, tile, tile, 0, 0, 1) + b'\x07\x01\x01'
    cod = struct.pack('>HH', 0xFF52, 12) + b'\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01'
    qcd = struct.pack('>HH', 0xFF5C, 4) + b'\x40\x40'
    return b'\xff\x4f' + siz + cod + qcd + b'\xff\xd9'


EXPLICIT = b'1.2.840.10008.1.2.1'


# A tag editor document as the editor renders and edits it: a sequence with an
# item, a hidden binary value, an element added without attributes.
TAG_EDITOR_XML = '''<?xml version="1.0" encoding="ISO-8859-5"?>
<file-format>
<meta-header xfer="1.2.840.10008.1.2.1" name="Little Endian Explicit">
<element tag="0002,0010" vr="UI" vm="1" len="20" name="TransferSyntaxUID">1.2.840.10008.1.2.1</element>
</meta-header>
<data-set xfer="1.2.840.10008.1.2.1" name="Little Endian Explicit">
<element tag="0008,0005" vr="CS" vm="1" len="10" name="SpecificCharacterSet">ISO_IR 144</element>
<element tag="0010,0010" vr="PN" vm="1" len="8" name="PatientName">\xc8\xd2\xd0\xdd\xde\xd2</element>
<sequence tag="0008,1115" vr="SQ" card="1" name="ReferencedSeriesSequence">
<item card="1"><element tag="0020,000e" vr="UI" vm="1" len="4" name="SeriesInstanceUID">1.2</element></item>
</sequence>
<element tag="7fe0,0010" vr="OW" vm="1" len="4" name="PixelData" binary="hidden"></element>
<element></element>
</data-set>
</file-format>
'''


def halvex_query(kind, method, width, height, values, count=None):
    """A query of fuzz_halvex_queries: header bytes, then little-endian doubles."""
    header = bytes([kind, method, width, height] + ([count - 2] if count is not None else []))
    return header + b''.join(struct.pack('<d', v) for v in values)


def halvex_seeds():
    # Planes and slabs: origin, axes u and v, thickness.
    put('corpus', 'halvex_queries', 'slab-mip', halvex_query(0, 0, 7, 5, [1, 2, 3, 1, 0, 0, 0, 1, 0, 3]))
    put('corpus', 'halvex_queries', 'slab-mpr-oblique',
        halvex_query(0, 1, 9, 9, [-2, 0.5, 4, 0.7, 0.7, 0, 0, 0.3, 0.9, 1]))
    put('corpus', 'halvex_queries', 'slab-extreme-origin',
        halvex_query(0, 0, 15, 15, [1e300, -1e300, 1e-300, 1, 0, 0, 0, 1, 0, 2]))
    put('corpus', 'halvex_queries', 'slab-extreme-axes',
        halvex_query(0, 2, 15, 15, [0, 0, 0, 1e308, 1e308, 0, 1e-308, 1e308, 1, 3e38]))
    put('corpus', 'halvex_queries', 'slab-underflowing-normal',
        halvex_query(0, 3, 3, 3, [5, 5, 5, 1e-200, 0, 0, 0, 1e-200, 0, 1]))
    # Along the volume's axes, which have a sampling of their own: backwards,
    # partly outside, and a slab walked against its normal.
    put('corpus', 'halvex_queries', 'slab-aip-along-axes',
        halvex_query(0, 3, 15, 11, [-2.5, 0.5, 3.5, 1, 0, 0, 0, 1, 0, 5]))
    put('corpus', 'halvex_queries', 'slab-mpr-along-axes-backwards',
        halvex_query(0, 1, 8, 13, [-1, 4.5, 7, 0, 0, -1, 1, 0, 0, 0]))
    put('corpus', 'halvex_queries', 'slab-mip-along-axes-negative-thickness',
        halvex_query(0, 0, 11, 9, [0.5, 0, 3.25, 1, 0, 0, 0, 0, 1, -3.5]))
    # Curved slices: points (position, row and depth directions), ymin, ymax, thickness.
    put('corpus', 'halvex_queries', 'curve-straight',
        halvex_query(1, 1, 9, 7, [1, 4, 4, 0, 1, 0, 0, 0, 1, 6, 4, 4, 0, 1, 0, 0, 0, 1,
                                  10, 4, 4, 0, 1, 0, 0, 0, 1, -2, 5, 2], count=3))
    put('corpus', 'halvex_queries', 'curve-extreme',
        halvex_query(1, 0, 15, 15, [1e30, 4, 4, 0, 1e30, 0, 0, 0, 1, -1e30, 4, 4, 0, 1, 0, 1e30, 0, 1,
                                    1e30, -1e30, 3e38], count=2))
    # Sections (1 + width % 4 segments) and picks.
    put('corpus', 'halvex_queries', 'sections',
        halvex_query(2, 0, 1, 0, [0.5, 4, 4, 11, 4, 4, 2, 2, 2, 9, 8, 7]))
    put('corpus', 'halvex_queries', 'sections-extreme',
        halvex_query(2, 0, 3, 0, [-3e38, 4, 4, 3e38, 4, 4, 1e30, 1e30, 1e30, -1e30, -1e30, -1e30,
                                  0, 0, 0, 1, 1, 1, 4, 4, 4, 4, 4, 4]))
    put('corpus', 'halvex_queries', 'pick', halvex_query(3, 0, 0, 0, [16, 16]))
    put('corpus', 'halvex_queries', 'pick-extreme', halvex_query(3, 0, 0, 0, [3e38, -3e38]))


def program_binary_cache_seeds():
    """Device program cache files for the digest the fuzz target expects."""
    sources = hashlib.md5(b'fuzz program sources').hexdigest().encode()
    binary = bytes((i * 7 + i // 13) & 0xff for i in range(300))

    def cache_file(data, length=None):
        return (b'source text md5: ' + sources + b'\n' + b'binary md5: ' + hashlib.md5(data).hexdigest().encode()
                + b' ' + str(len(data) if length is None else length).encode() + b'\n' + data)

    put('corpus', 'program_binary_cache', 'valid.binary', cache_file(binary))
    put('corpus', 'program_binary_cache', 'older-layout.binary', b'source text md5: ' + sources + b'\n' + binary)
    put('corpus', 'program_binary_cache', 'cut.binary', cache_file(binary)[:200])
    put('regressions', 'program_binary_cache', 'synthetic-length-beyond-int',
        cache_file(b'', 4294967296))


def volume_phase(mode, fmt, ct, columns, rows, spacing, frames):
    """A phase of fuzz_volume_model: header bytes and the series' spacing, then
    per frame position, row and column directions (doubles), spacing, slope,
    intercept (floats), columns and rows."""
    data = bytes([mode & 0xFF, fmt, ct, columns - 1, rows - 1]) + struct.pack('<f', spacing)
    for position, row, column, frame_spacing, slope, intercept, size in frames:
        data += struct.pack('<9d', *position, *row, *column)
        data += struct.pack('<3f', frame_spacing, slope, intercept) + bytes([size[0] - 1, size[1] - 1])
    return data


def volume_seeds():
    axial = ((1, 0, 0), (0, 1, 0))
    def stack(zs, spacing=0.5, slope=1.0, intercept=0.0, size=(16, 16), orientation=axial):
        return [((-4.0, -4.0, z), orientation[0], orientation[1], spacing, slope, intercept, size) for z in zs]
    put('corpus', 'volume_model', 'axial-uniform', volume_phase(1, 3, 1, 16, 16, 0.5, stack([3, 2, 1, 0])))
    put('corpus', 'volume_model', 'uneven-mode-2', volume_phase(2, 1, 0, 16, 16, 0.5, stack([9, 8, 7, 5, 3])))
    c = 0.5 ** 0.5
    put('corpus', 'volume_model', 'oblique-shifted',
        volume_phase(1, 3, 0, 16, 8, 0.7, stack([2.0, 1.0], size=(16, 8), orientation=((c, c, 0), (0, 0, 1)))
                     + [((1.0, -0.4, 2.0), (c, c, 0), (0, 0, 1), 0.7, 2.0, -100.0, (8, 4))]))
    put('corpus', 'volume_model', 'stray-slice-and-mixed-rescales',
        volume_phase(1, 3, 1, 16, 16, 0.1, stack([3, 2, 1], spacing=0.1) + stack([1e4], slope=-2.0, intercept=100.0)))
    put('corpus', 'volume_model', 'extreme-numbers',
        volume_phase(3, 2, 0, 64, 64, 1e-30,
                     stack([1e300, -1e300], spacing=3e38, slope=3e38, intercept=-3e38)
                     + [((float('nan'),) * 3, (1, 0, 0), (0, 1, 0), float('inf'), float('nan'), 0.0, (64, 64))]))


def stl(triangles, count=None, header=b''):
    """A binary STL file: 80-byte header, count, 50-byte triangle records."""
    data = header.ljust(80, b'\0') + struct.pack('<I', len(triangles) if count is None else count)
    for corners in triangles:
        data += struct.pack('<12fH', 0, 0, 0, *corners, 0)
    return data


def stl_import_seeds():
    """The third-party block of admesh's examples written as binary by admesh,
    and the files the import must refuse or weld."""
    block = '/usr/share/doc/admesh/examples/block.stl'
    binary = os.path.join(HERE, 'corpus', 'stl_import', 'admesh-block-binary.stl')
    os.makedirs(os.path.dirname(binary), exist_ok=True)
    subprocess.run(['admesh', '-b', binary, block], check=True, stdout=subprocess.DEVNULL)
    with open(block, 'rb') as source:
        put('corpus', 'stl_import', 'admesh-block-ascii.stl', source.read())
    one = (0, 0, 0, 1, 0, 0, 0, 1, 0)
    put('corpus', 'stl_import', 'ten-bytes.stl', b'0123456789')
    put('corpus', 'stl_import', 'ascii.stl', b'solid cube\nfacet normal 0 0 1\n' + b' ' * 100)
    put('corpus', 'stl_import', 'shared-edge.stl', stl([one, (1, 0, 0, 1, 1, 0, 0, 1, 0)]))
    put('corpus', 'stl_import', 'empty.stl', stl([]))
    put('corpus', 'stl_import', 'count-beyond-data.stl', stl([one, one], count=3))
    put('corpus', 'stl_import', 'cut-mid-triangle.stl', stl([one])[:114])
    put('corpus', 'stl_import', 'trailing-bytes.stl', stl([one]) + b'z' * 13)
    put('corpus', 'stl_import', 'non-finite.stl', stl([(0, 0, 0, float('nan'), 0, 0, 0, float('inf'), 0)]))
    put('corpus', 'stl_import', 'float-limit.stl', stl([(-3e38, -3e38, -3e38, 3e38, -3e38, -3e38, 3e38, 3e38, 3e38)]))
    put('corpus', 'stl_import', 'all-vertices-equal.stl', stl([(2,) * 9] * 3))
    put('corpus', 'stl_import', 'near-corners.stl', stl([one, (5e-9, 0, 0, 0, 0, 1, 0, 1, 0), (1e-7, 0, 0, 0, 1, 0, 0, 0, 1)]))


def syntax_and_unknown_sequence_regressions():
    """Elements out of tag order as DCMTK reads them and in it the other way
    round, where the byte order DCMTK reads them in comes from the first of
    two transfer syntax UIDs (big endian, or deflated and so little endian),
    from a UID of VR UN, which DCMTK converts to UI, or from an element of VR
    UN and a defined length whose dictionary VR is SQ, which DCMTK reads as a
    sequence in implicit little endian."""
    def syntaxes(*elements):
        meta = (element(2, 1, b'OB', b'\0\1') + element(2, 2, b'UI', b'1.2.840.10008.5.1.4.1.1.7')
                + element(2, 3, b'UI', b'1.2.826.0.1.3680043.10.999.1') + b''.join(elements))
        return b'\0' * 128 + b'DICM' + element(2, 0, b'UL', struct.pack('<I', len(meta))) + meta
    big = b'1.2.840.10008.1.2.2'
    header = image_header(4, 4, 1, 8)
    study = header.index(struct.pack('<HH', 0x20, 0xD))
    pixels = element(0x7FE0, 0x10, b'OB', b'\x40' * 16)
    crossed_big = (b''.join(reversed([crossed_tags(6000, False)[i:i + 8] for i in range(0, 48000, 8)]))
                   + big_endian(header + pixels))
    # Read little endian, below the Pixel Data and descending.
    swapped = crossed_tags(6000, False)
    crossed_little = b''.join(bytes((swapped[i + 1], swapped[i], swapped[i + 3], swapped[i + 2])) + swapped[i + 4:i + 8]
                              for i in range(len(swapped) - 8, -8, -8)) + header + pixels
    value = struct.pack('<HHI', 0xFFFE, 0xE000, 48000) + crossed_tags(6000, True)
    defined = struct.pack('>HH2sHI', 8, 0x1115, b'UN', 0, len(value)) + value
    inputs = {
        'synthetic-syntax-given-twice-big-endian-first-out-of-order':
            syntaxes(element(2, 0x10, b'UI', big), element(2, 0x10, b'UI', EXPLICIT)) + crossed_big,
        'synthetic-syntax-given-twice-deflated-first-out-of-order':
            syntaxes(element(2, 0x10, b'UI', DEFLATED), element(2, 0x10, b'UI', big)) + deflate(crossed_little),
        'synthetic-syntax-of-vr-un-out-of-order': syntaxes(element(2, 0x10, b'UN', big + b'\0')) + crossed_big,
        'synthetic-big-endian-defined-length-vr-un-sequence-out-of-order':
            part10(big, big_endian(header[:study]) + defined + big_endian(header[study:] + pixels)),
    }
    for target in ('dicom_file', 'folder_scan', 'tag_editor_file'):
        for name, data in inputs.items():
            put('regressions', target, name, data)


def deflated_per_frame_element_flood():
    """9 KB deflated, a per-frame item holding 720 000 copies of one empty
    element, which DCMTK parses one by one and drops as duplicates: what
    DEFLATE inflates a byte to at most, seconds of parsing on every path of
    the fuzz target under the sanitizers once the element budget grew with
    what the dataset inflates to."""
    copies = struct.pack('<HH2sH', 0x20, 0x1000, b'LO', 0) * 720000
    per_frame = (struct.pack('<HH2sHI', 0x5200, 0x9230, b'SQ', 0, 0xFFFFFFFF)
                 + struct.pack('<HHI', 0xFFFE, 0xE000, 0xFFFFFFFF) + copies + struct.pack('<HHI', 0xFFFE, 0xE00D, 0)
                 + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0))
    dataset = image_header(2, 2, 1, 16, b'1') + per_frame + element(0x7FE0, 0x10, b'OW', bytes(8))
    put('slow', 'dicom_file', 'synthetic-deflated-720000-copies-of-one-element',
        part10(DEFLATED, deflate(dataset)))


def main():
    for kind in ('corpus', 'regressions'):
        shutil.rmtree(os.path.join(HERE, kind), ignore_errors=True)

    # DICOM files of every transfer syntax family the decoder takes.
    copy('dicom_file', 'MR_small.dcm', 'MR_small_RLE.dcm', 'SC_rgb_rle_2frame.dcm',
         'SC_rgb_rle_16bit.dcm', 'JPEG2000.dcm', 'MR_small_jp2klossless.dcm',
         'MR_small_jpeg_ls_lossless.dcm', 'SC_rgb_jpeg_dcmtk.dcm', 'JPEG-lossy.dcm',
         'rtdose_rle.dcm', 'SC_rgb_small_odd.dcm', 'ExplVR_BigEndNoMeta.dcm',
         'SC_ybr_full_422_uncompressed.dcm')
    put('corpus', 'dicom_file', 'synthetic-native-2-frames.dcm',
        part10(EXPLICIT, image_header(2, 2, 1, 16, b'2') + element(0x7FE0, 0x10, b'OW', bytes(range(16)))))
    # A header of 2048 x 2048 over 2 bytes of pixel data.
    put('corpus', 'dicom_file', 'synthetic-native-2048x2048-in-2-bytes.dcm',
        part10(EXPLICIT, image_header(2048, 2048, 1, 16, b'1') + element(0x7FE0, 0x10, b'OW', bytes(2))))
    copy('dicomdir', 'dicomdirtests/DICOMDIR-empty.dcm', 'dicomdirtests/DICOMDIR')
    copy('folder_scan', 'MR_small.dcm', 'SC_rgb_rle.dcm', 'JPEG2000.dcm', 'rtstruct.dcm')
    copy('tag_editor_file', 'rtplan.dcm', 'nested_priv_SQ.dcm', 'JPEG2000.dcm',
         '../charset_files/chrRuss.dcm')
    put('corpus', 'tag_editor_xml', 'edited.xml', TAG_EDITOR_XML.encode('latin-1'))

    # A waveform cut to a few samples per group.
    ecg = pydicom.dcmread(os.path.join(PYDICOM, 'waveform_ecg.dcm'))
    for group in ecg.WaveformSequence:
        channels = group.NumberOfWaveformChannels
        group.NumberOfWaveformSamples = 24
        group.WaveformData = group.WaveformData[:24 * channels * 2]
    os.makedirs(os.path.join(HERE, 'corpus', 'waveform'), exist_ok=True)
    ecg.save_as(os.path.join(HERE, 'corpus', 'waveform', 'derived-ecg-24-samples.dcm'))

    put('corpus', 'xml_index', 'index.xml', '''<?xml version="1.0" encoding="UTF-8"?>
<DicomInfo>
  <PatientInfo>
    <FullName>Doe^Jane</FullName><PID>P1</PID><Sex>F</Sex><Birthday>19700101</Birthday>
    <Study UID="1.1">
      <Time>101500</Time><Description>Chest</Description><Institution>General</Institution>
      <Series UID="1.1.1">
        <Description>Axial</Description><Date>20200202</Date><Modality>CT</Modality><Region>CHEST</Region>
        <Image UID="1.1.1.1"><Path>\\DICOM\\IM1</Path><SopClassUID>1.2.840.10008.5.1.4.1.1.2</SopClassUID>
          <TransferSyntax>1.2.840.10008.1.2.1</TransferSyntax><ImageNumber>7</ImageNumber></Image>
        <Image UID="1.1.1.2"><Path>/DICOM/IM2</Path></Image>
      </Series>
    </Study>
  </PatientInfo>
</DicomInfo>
''')
    halvex_seeds()
    volume_seeds()
    stl_import_seeds()
    put('corpus', 'list_file', 'frames.lst', 'IM1\nIM1^0\nIM1^1\n')
    put('corpus', 'list_file', 'missing.lst', 'IM1\nIM2\n^3\n')
    put('corpus', 'start_file', 'start.ini', 'dicomxml=index.xml\nlogo=logo.png\n')
    put('corpus', 'start_file', 'dicomdir.ini', '\ufeffdicomdir=CD/DICOMDIR\n')
    with open(os.path.join(HERE, '..', 'renderconfig', 'data', 'presets_fixture.xml')) as presets:
        put('corpus', 'presets', 'hx_config.xml', presets.read())
    with open(os.path.join(HERE, '..', '..', 'resources', 'hx_config.xml')) as presets:
        put('corpus', 'presets', 'shipped.xml', presets.read())
    put('corpus', 'settings_xml', 'settings.xml', '''<?xml version="1.0"?>
<Settings>
  <General><Log_level>3</Log_level><Log_name>orbilux.log</Log_name></General>
  <Name_in_attribute Real_name="Window presets"><CT>40 400</CT></Name_in_attribute>
</Settings>
''')

    put('corpus', 'ecg_color_schema', 'ecg_color_schema.xml', '''<?xml version="1.0" encoding="UTF-8"?>
<ecg_color_schema_list>
  <schema name="Classic">
    <common_graphic_color r="0" g="0" b="0"/>
    <section_paper_color r="255" g="150" b="150"/>
    <background_color r="255" g="255" b="255"/>
    <legend_text_color r="0" g="0" b="0"/>
    <inteval_bounds_color r="0" g="0" b="255"/>
  </schema>
  <schema name="Dark"><common_graphic_color r="0" g="255"/></schema>
</ecg_color_schema_list>
''')

    # Inputs that once crashed, stalled or flooded a reader.
    put('regressions', 'dicomdir', 'synthetic-overlong-record-type',
        part10(EXPLICIT, element(4, 0x1220, b'SQ', item(element(4, 0x1430, b'CS', b'A' * 34)))))
    put('regressions', 'tag_editor_file', 'synthetic-overlong-record-type',
        part10(EXPLICIT, element(4, 0x1220, b'SQ', item(element(4, 0x1430, b'CS', b'A' * 34)))))
    put('regressions', 'tag_editor_file', 'synthetic-10000-empty-items',
        part10(EXPLICIT, element(8, 0x1140, b'SQ', item(b'') * 10000)))
    put('regressions', 'tag_editor_file', 'synthetic-jpeg-10001-empty-fragments',
        part10(b'1.2.840.10008.1.2.4.50', image_header(4, 4, 1, 8) + encapsulated(*[b''] * 10001)))
    rle_header = struct.pack('<16I', 1, 0x40000000, *([0] * 14))
    put('regressions', 'dicom_file', 'synthetic-rle-offset-outside-fragment',
        part10(b'1.2.840.10008.1.2.5', image_header(2, 2, 1, 8) + encapsulated(rle_header + bytes(8))))
    put('regressions', 'dicom_file', 'synthetic-zero-rows-two-billion-frames',
        part10(EXPLICIT, image_header(0, 2, 1, 16, b'2000000000') + element(0x7FE0, 0x10, b'OW', bytes(8))))
    put('regressions', 'dicom_file', 'synthetic-j2k-siz-10000x10000',
        part10(b'1.2.840.10008.1.2.4.90', image_header(2, 2, 1, 8) + encapsulated(j2k_codestream(10000, 10000, 100))))
    put('regressions', 'dicom_file', 'synthetic-jpeg-10001-empty-fragments',
        part10(b'1.2.840.10008.1.2.4.50', image_header(4, 4, 1, 8) + encapsulated(*[b''] * 10001)))
    # Compressed frames declaring 800 MB over a few KB of data.
    put('regressions', 'dicom_file', 'derived-jpeg-lossy-20000x20000',
        declaring('JPEG-lossy.dcm', b'\xff\xc1', 20000))
    put('regressions', 'dicom_file', 'derived-jpeg-ls-lossless-20000x20000',
        declaring('MR_small_jpeg_ls_lossless.dcm', b'\xff\xf7', 20000))
    put('regressions', 'dicom_file', 'synthetic-overlay-65535x65535-over-10k',
        part10(EXPLICIT, image_header(16, 16, 1, 8) + us(0x6000, 0x10, 0xFFFF) + us(0x6000, 0x11, 0xFFFF)
               + element(0x6000, 0x40, b'CS', b'G') + element(0x6000, 0x50, b'SS', struct.pack('<hh', 1, 1))
               + us(0x6000, 0x100, 1) + us(0x6000, 0x102, 0) + element(0x6000, 0x3000, b'OW', b'\x55' * 10000)
               + element(0x7FE0, 0x10, b'OB', b'\x40' * 256)))
    # Deflated datasets whose pixels, never decoded, inflate to 64 MiB.
    put('regressions', 'dicom_file', 'synthetic-deflated-8192x8192-zeros',
        part10(DEFLATED, deflate(image_header(8192, 8192, 1, 8) + element(0x7FE0, 0x10, b'OB', bytes(8192 * 8192)))))
    put('regressions', 'dicom_file', 'synthetic-deflated-64-frames-of-1024x1024-zeros',
        part10(DEFLATED, deflate(image_header(1024, 1024, 1, 8, b'64')
                                 + element(0x7FE0, 0x10, b'OB', bytes(64 * 1024 * 1024)))))
    # Pixels that inflate past what the tag editor's read may take (the
    # file's size plus 64 MiB).
    put('slow', 'tag_editor_file', 'synthetic-deflated-9000x9000-zeros',
        part10(DEFLATED, deflate(image_header(9000, 9000, 1, 8) + element(0x7FE0, 0x10, b'OB', bytes(9000 * 9000)))))
    # Sequences nested 600 deep over 1 000 small items, deflated: each row's
    # link held its whole path from the root, so cost grew with depth times
    # rows.
    undefined_sequence = struct.pack('<HH2sHI', 8, 0x1115, b'SQ', 0, 0xFFFFFFFF)
    nested = (undefined_sequence + (struct.pack('<HHI', 0xFFFE, 0xE000, 0xFFFFFFFF) + undefined_sequence) * 600
              + item(element(8, 0x1155, b'UI', b'1.2')) * 1000
              + struct.pack('<HHIHHI', 0xFFFE, 0xE0DD, 0, 0xFFFE, 0xE00D, 0) * 600
              + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0))
    put('slow', 'tag_editor_file', 'synthetic-deflated-600-nested-sequences-over-1000-items',
        part10(DEFLATED, deflate(nested)))
    # Fragments that end the file, the sequence delimiter left out: they load.
    rle_frame = struct.pack('<16I', 1, 64, *([0] * 14)) + b'\x03\x01\x02\x03\x04\x00'
    undelimited = part10(b'1.2.840.10008.1.2.5', image_header(2, 2, 1, 8) + encapsulated(rle_frame))[:-8]
    put('regressions', 'dicom_file', 'synthetic-rle-fragments-without-delimiter', undelimited)
    put('regressions', 'tag_editor_file', 'synthetic-rle-fragments-without-delimiter', undelimited)
    # Deflated datasets that take exactly what a read may (the file's size
    # plus 64 MiB): whole for the tag editor, up to the Pixel Data's tag and
    # length for a header read, there one byte more.
    put('slow', 'tag_editor_file', 'synthetic-deflated-inflating-to-its-budget', deflated_to_budget(0))
    put('slow', 'dicom_file', 'synthetic-deflated-header-one-byte-past-its-budget',
        deflated_to_budget(16, 1))
    put('regressions', 'dicom_file', 'synthetic-deflated-two-billion-frames',
        part10(DEFLATED, deflate(image_header(1, 2, 1, 16, b'2000000000') + element(0x7FE0, 0x10, b'OW', bytes(8)))))
    # A few kilobytes inflating to two million empty elements (eight zero
    # bytes each), and a dataset declaring a value of 4 GiB: every reader
    # of a DICOM file meets them.
    flood = part10(DEFLATED, deflate(image_header(4, 4, 1, 8) + bytes(16 << 20)
                                     + element(0x7FE0, 0x10, b'OB', b'\x40' * 16)))
    huge = part10(DEFLATED, deflate(image_header(4, 4, 1, 8) + element(9, 0x10, b'LO', b'HOSTILE')
                                    + struct.pack('<HH2sHI', 9, 0x1010, b'OB', 0, 0xFFFFFFF0) + bytes(64)))
    for target in ('dicom_file', 'dicomdir', 'folder_scan', 'waveform', 'tag_editor_file'):
        put('corpus', target, 'synthetic-deflated-two-million-empty-elements', flood)
        put('corpus', target, 'synthetic-deflated-value-of-4-gib', huge)
    # Big endian, elements out of tag order as DCMTK reads them and in it
    # the other way round: in a sequence of VR UN and undefined length,
    # which DCMTK reads in implicit little endian, and after a transfer
    # syntax UID padded with a space, which DCMTK takes without it.
    header = image_header(4, 4, 1, 8)
    study = header.index(struct.pack('<HH', 0x20, 0xD))
    pixels = element(0x7FE0, 0x10, b'OB', b'\x40' * 16)
    unknown = (struct.pack('>HH2sHI', 8, 0x1115, b'UN', 0, 0xFFFFFFFF) + struct.pack('<HHI', 0xFFFE, 0xE000, 0xFFFFFFFF)
               + crossed_tags(6000, True) + struct.pack('<HHIHHI', 0xFFFE, 0xE00D, 0, 0xFFFE, 0xE0DD, 0))
    unknown_sequence = part10(b'1.2.840.10008.1.2.2', big_endian(header[:study]) + unknown + big_endian(header[study:] + pixels))
    crossed = (b''.join(reversed([crossed_tags(6000, False)[i:i + 8] for i in range(0, 48000, 8)]))
               + big_endian(header + pixels))
    padded = part10(b'1.2.840.10008.1.2.2 ', crossed)
    # Padded past DCMTK's read length: passed over in the parse and loaded
    # after it.
    long_padded = part10(b'1.2.840.10008.1.2.2' + b' ' * 5001, crossed)
    for target in ('dicom_file', 'folder_scan', 'tag_editor_file'):
        put('regressions', target, 'synthetic-big-endian-sequence-of-vr-un-out-of-order', unknown_sequence)
        put('regressions', target, 'synthetic-big-endian-padded-syntax-out-of-order', padded)
        put('regressions', target, 'synthetic-big-endian-long-padded-syntax-out-of-order', long_padded)
    syntax_and_unknown_sequence_regressions()
    deflated_per_frame_element_flood()
    put('regressions', 'xml_index', 'synthetic-nested-open-levels',
        '<DicomInfo><PatientInfo>' + '<Study UID="1"><Series UID="2"><Image UID="3"/>' * 200
        + '</Series></Study>' * 200 + '</PatientInfo></DicomInfo>')
    put('regressions', 'xml_index', 'synthetic-25000-levels', '<DicomInfo>' + '<a>' * 25000)
    # A patient without its own fields: each study looked for them through
    # all the patient's studies.
    put('regressions', 'xml_index', 'synthetic-2000-studies-without-patient-fields',
        '<DicomInfo><PatientInfo>' + ''.join(
            '<Study UID="1.%d"><Series UID="1.%d.1"><Image UID="1.%d.1.1"><Path>\\I%d</Path></Image>'
            '</Series></Study>' % (i, i, i, i) for i in range(2000)) + '</PatientInfo></DicomInfo>')
    put('regressions', 'presets', 'synthetic-25000-levels', '<configs>' + '<a>' * 25000)
    put('regressions', 'settings_xml', 'synthetic-nested-80k',
        '<Settings>' + '<a>x' * 10000 + '</a>' * 10000 + '</Settings>')
    program_binary_cache_seeds()
    return 0


if __name__ == '__main__':
    sys.exit(main())
