#!/usr/bin/env python3
"""Writes the small binary fuzz seeds kept in tests/fuzz/seeds/ (inflate,
mod_archive, ppu, savestate, the binary launcher_files ones, the shader
include sets and the host's configuration sets). Run it again after changing a target's input layout; the text
seeds (manifest, mod_state, the launcher's binding files, JSON and progress
lines, the host's keybinds.ini, binding files and rom.cfg) are kept by hand, and the big ones (ROM and save-state images, the
machine files) are made at build time by make_fuzz_seeds.

usage: python3 tests/fuzz/make_small_seeds.py [SEEDS-DIR]   (default: beside this script)
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, flush_every=None):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    if not flush_every:
        return c.compress(data) + c.flush()
    out = b''
    for i in range(0, len(data), flush_every):
        out += c.compress(data[i:i + flush_every]) + c.flush(zlib.Z_FULL_FLUSH)
    return out + c.flush()


def inflate_seeds():
    """Two bytes of declared output size, then a raw DEFLATE stream."""
    text = b"format_version = 1\nid = \"fuzz.package\"\nname = \"Fuzz\"\n" * 3
    noise = bytes(random.Random(7).randrange(256) for _ in range(300))
    runs = b"A" * 200 + b"BC" * 150 + bytes(range(256))
    hello = b"hello, hello, hello tolvane"
    seeds = {
        'stored.bin': (text, raw_deflate(text, 0)),
        'fixed.bin': (hello, raw_deflate(hello, 9, zlib.Z_FIXED)),
        'dynamic.bin': (text, raw_deflate(text, 9)),
        'blocks.bin': (text + runs, raw_deflate(text + runs, 6, flush_every=64)),
        'runs.bin': (runs, raw_deflate(runs, 9, zlib.Z_RLE)),
        'noise.bin': (noise, raw_deflate(noise, 9, zlib.Z_HUFFMAN_ONLY)),
        'empty.bin': (b"", raw_deflate(b"")),
    }
    out = {}
    for name, (plain, stream) in seeds.items():
        assert zlib.decompress(stream, -15) == plain
        out[name] = struct.pack('<H', len(plain)) + stream
    return out


def zip_bytes(entries, comment=b''):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            if name.endswith('/'):
                info.external_attr = 0o40755 << 16
            z.writestr(info, data)
        z.comment = comment
    return b.getvalue()


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek in, so it writes data descriptors (flag bit 3)."""

    def __init__(self):
        self.buf = b''

    def writable(self):
        return True

    def write(self, d):
        self.buf += bytes(d)
        return len(d)


def archive_seeds():
    """Even first byte: a ZIP archive follows. Odd: entry records that the
    target packs into an archive (name length, name, method bit, 16-bit
    payload length, payload)."""
    manifest = b"format_version = 1\nid = \"fuzz.package\"\nversion = \"1\"\nname = \"Fuzz\"\n"
    out = {}
    out['package.zip.bin'] = b'\x00' + zip_bytes([
        ('manifest.toml', manifest, zipfile.ZIP_DEFLATED),
        ('assets/', b'', zipfile.ZIP_STORED),
        ('assets/tile.bin', bytes(range(64)), zipfile.ZIP_STORED),
        ('assets/empty.txt', b'', zipfile.ZIP_STORED),
        ('assets/./sub/../text.txt', b'text ' * 20, zipfile.ZIP_DEFLATED),
    ])
    out['commented.zip.bin'] = b'\x00' + zip_bytes([('manifest.toml', manifest, zipfile.ZIP_STORED)],
                                                   comment=b'a package comment')
    sink = Unseekable()
    with zipfile.ZipFile(sink, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo('streamed.txt', date_time=(2024, 1, 1, 0, 0, 0)), b'streamed ' * 30,
                   compress_type=zipfile.ZIP_DEFLATED)
    out['streamed.zip.bin'] = b'\x00' + sink.buf

    def rec(name, payload, deflated):
        return bytes([len(name)]) + name + bytes([1 if deflated else 0]) + struct.pack('<H', len(payload)) + payload

    out['packed.bin'] = b'\x01' + (rec(b'manifest.toml', manifest, False) +
                                   rec(b'data/level.bin', raw_deflate(b'level ' * 40, 9), True) +
                                   rec(b'data\\win.txt', b'backslash separators', False) +
                                   rec(b'dir/', b'', False))
    out['packed_unsafe.bin'] = b'\x01' + rec(b'../escape.txt', b'x', False) + rec(b'/abs.txt', b'x', False)
    return out


def ppu_seeds():
    """Two bytes of side columns (summed), render flags (bit 6: use the side
    columns), then (register $21xx low six bits, value) pairs."""

    def ppu(extra, flags, writes):
        head = bytes([min(extra, 255), max(0, extra - 255), flags])
        return head + b''.join(bytes([r & 0x3F, v & 0xFF]) for r, v in writes)

    def vram(addr, words):
        w = [(0x15, 0x80), (0x16, addr & 0xFF), (0x17, addr >> 8)]
        for x in words:
            w += [(0x18, x & 0xFF), (0x19, x >> 8)]
        return w

    def cgram(colours):
        w = [(0x21, 0)]
        for c in colours:
            w += [(0x22, c & 0xFF), (0x22, c >> 8)]
        return w

    palette = cgram([(i * 0x421) & 0x7FFF for i in range(32)])
    tiles = vram(0x0000, [(i * 0x1357) & 0xFFFF for i in range(128)])
    tilemap = vram(0x1000, [(i % 8) | ((i & 1) << 14) for i in range(64)])
    mode1 = [(0x00, 0x0F), (0x05, 0x01), (0x07, 0x10), (0x0B, 0x00), (0x2C, 0x13), (0x0D, 0x04), (0x0E, 0x00)]
    mode7 = [(0x00, 0x0F), (0x05, 0x07), (0x1A, 0x00), (0x1B, 0x00), (0x1B, 0x01), (0x1C, 0x40), (0x1C, 0x00),
             (0x1D, 0xC0), (0x1D, 0xFF), (0x1E, 0x00), (0x1E, 0x01), (0x1F, 0x80), (0x1F, 0x00), (0x20, 0x70),
             (0x20, 0x00), (0x2C, 0x01)]
    oam = [(0x02, 0), (0x03, 0)]
    for i in range(32):
        oam += [(0x04, i * 8), (0x04, 100 + (i % 4) * 16), (0x04, i), (0x04, 0x30 | (i & 0x0E))]
    oam += [(0x02, 0), (0x03, 1)] + [(0x04, 0x55)] * 8
    sprites = [(0x00, 0x0F), (0x01, 0x62), (0x2C, 0x10)] + oam + cgram([0x7FFF] * 32) + vram(0x4000, [0xFFFF] * 64)
    colour_math = [(0x00, 0x0F), (0x05, 0x01), (0x2C, 0x01), (0x2D, 0x02), (0x30, 0x02), (0x31, 0x43),
                   (0x32, 0xE8), (0x26, 0x20), (0x27, 0xA0), (0x23, 0x22), (0x25, 0x22), (0x2E, 0x01), (0x2A, 0x00)]
    hires = [(0x00, 0x0F), (0x05, 0x05), (0x33, 0x09), (0x2C, 0x01), (0x2D, 0x02)]
    return {
        'mode1.bin': ppu(0, 0, mode1 + palette + tiles + tilemap),
        'mode1_layered_wide.bin': ppu(64, 0x40 | 0x01, mode1 + palette + tiles + tilemap),
        'mode7.bin': ppu(32, 0x40, mode7 + palette + vram(0, [(i * 0x0101 + 3) & 0xFFFF for i in range(128)])),
        'sprites_unlimited.bin': ppu(0, 0x08, sprites),
        'window_colour_math.bin': ppu(0, 0x01, colour_math + palette + tiles + tilemap),
        'hires_interlace.bin': ppu(272, 0x40, hires + palette + tiles + tilemap),
    }


def savestate_seeds():
    """Odd first byte: (3-byte offset, value) patches to the target's own good
    image; a first patch of value 0 cuts the image at its offset. Bits 1-4 of
    the first byte clear: the LoROM board without the stand-in title."""

    def patches(ps):
        return b'\x01' + b''.join(struct.pack('<I', off)[:3] + bytes([v]) for off, v in ps)

    dsp, dma = 8 + 24 + 65576, 8 + 24 + 99255
    timing = dma + 222 + 66664 + 8192
    return {
        'version_7.bin': patches([(4, 7)]),
        'version_6.bin': patches([(4, 6)]),
        'cut_in_ppu.bin': patches([(dma + 222 + 100, 0)]),
        'dsp1_magic.bin': patches([(3, 0x31), (2, 0x50)]),
        'ppu_tag.bin': patches([(dma + 222, 0x51)]),
        'fir_index.bin': patches([(dsp + 842, 8)]),
        'timing.bin': patches([(timing + 0, 0x53), (timing + 1, 0x05), (timing + 2, 0x06), (timing + 3, 0x01)]),
    }


def launcher_files_seeds():
    """The format byte, then the file: game-password records in a battery
    save (two bytes of offset first) and cover art."""
    digits = [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4]
    check = 0x5A ^ digits[0]
    for d in digits[1:]:
        check = ((check * 0x1D) & 0xFF) ^ d
    record = b"QORVELT\0" + bytes([1]) + bytes(digits) + bytes([check])

    def png(width, height):
        rows = b''.join(b'\0' + b''.join(bytes([(x * 40) & 255, (y * 60) & 255, 128, 255]) for x in range(width))
                        for y in range(height))

        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

    tga = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, 4, 2, 24, 0) + bytes(range(24))
    return {
        'password_record.bin': b'\x04' + struct.pack('<H', 16) + b'\xff' * 16 + record + b'\0' * 32,
        'password_record_bad.bin': b'\x04' + struct.pack('<H', 0) + record[:21] + bytes([check ^ 1]),
        'cover.png': b'\x06' + png(6, 4),
        'cover.tga': b'\x06' + tga,
    }


def shader_include_seeds():
    """First byte 3: the pass source and its include files, NUL-separated."""
    def files(parts):
        return b'\x03' + b'\0'.join(parts)

    return {
        'includes.bin': files([b'#version 330\n#include "a.inc"\n#include lib/b.inc\n'
                               b'#pragma parameter GAIN "Gain" 0.5 0.0 1.0 0.05\nvoid main() {}\n',
                               b'float a_value;\n#include "lib/c.inc"\n',
                               b'float b_value;\n#include c.inc\n#include c.inc\n',
                               b'float c_value;\n#pragma parameter BIAS "Bias" 0.25 -1 1\n']),
        'include_loop.bin': files([b'#include a.inc\n', b'#include ./a.inc\n#include lib/../a.inc\n', b'', b'']),
        'include_fan.bin': files([b'#include a.inc\n' * 4, b'#include lib/b.inc\n' * 4, b'#include c.inc\n' * 4,
                                  b'#include ../a.inc\n#include ../pass.glsl\nx\n']),
    }


def host_config_seeds():
    """First byte 0 (modulo 7): config.ini, config.local.ini, a.ini, inc/b.ini
    and inc/c.ini, NUL-separated; bits 3 and up of the first byte give the
    F7/F8 layout and the player count."""
    def files(first, parts):
        return bytes([first]) + b'\0'.join(parts)

    config = (b'# Hollowmere settings\n'
              b'[General]\nAutosave = 1\nRunAhead = 1\n[Netplay]\nPlayerName = Wren\n'
              b'!include a.ini\n'
              b'[Graphics]\nWindowSize = 800x600\nDisplayAspect = 16:9\nFullscreen = 1\nVSync = adaptive\n'
              b'Shader = assets/shaders/crt.glslp\nOutputMethod = OpenGL\n'
              b'[Sound]\nAudioFreq = 48000\nAudioChannels = 2\nVolume = 80\n'
              b'[KeyMap]\nControls = Up, Down, Left, Right, Right Shift, Return, x, z, s, a, c, v\n'
              b'Load = F1, F2, F3, F4, F5, F6, F7, F8, F9, F10\nSave = Shift+F1, Shift+F2\n'
              b'Fullscreen = Alt+Return\nReset = Ctrl+r\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n'
              b'[Controller]\nSourceP1 = 2\nRewindGesture = Back+Lb\n'
              b'[GamepadMap]\nEnableGamepad1 = true\nGamepadDeadzone = 20\n'
              b'Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n'
              b'Turbo = L2+R1\nRewind = Back+Lb\n'
              b'[Controller.03000000aaaa0000bbbb000000000000]\nControls = A, B\nDeadzone = 15\nName = Left Pad\n'
              b'[Rewind]\nEnabled = 1\nDepth = 600\nInterval = 2\n')
    local = b'[Graphics]\nWindowScale = 4\n!include inc/b.ini\n[KeyMap]\nTurbo = Tab\n'
    return {
        'config_set.bin': files(0, [config, local, b'[Sound]\nEnableAudio = 0\n!include inc/c.ini\n',
                                    b'[Video]\nLinearFilter = 1\n!include c.ini\n',
                                    b'[Diagnostics]\nCoverageCapture = 1\n']),
        'config_refused.bin': files(7 * 8, [b'Autosave = 1\n[Nowhere]\nx = 1\n[Sound]\nAudioFreq = 100000\n'
                                            b'Volume\n[KeyMap]\nNoSuchRow = a\nReset = Ctrl+Nokey\n'
                                            b'[GamepadMap]\nControls = A+Nobutton\n',
                                            b'', b'', b'', b'']),
        'config_loop.bin': files(7, [b'[General]\n!include a.ini\n!include config.ini\n',
                                     b'[General]\n!include config.local.ini\n',
                                     b'[Sound]\n!include inc/b.ini\n!include a.ini\n',
                                     b'!include ../a.ini\n!include c.ini\n!include ./c.ini\n',
                                     b'!include ../config.ini\n!include ../inc/c.ini\n']),
        'config_fan.bin': files(14, [b'!include a.ini\n' * 4, b'', b'!include inc/b.ini\n' * 4,
                                     b'!include c.ini\n' * 4, b'[General]\nAutosave = 0\n']),
    }


def rom_identity_seeds():
    """The flag byte (bit 0 the long messages, bit 1 a hint, bit 2 an expected
    digest, bit 3 the row table), then the file: cartridge images small
    enough for the fuzzer, behind a copier header or not, and the magic
    numbers of the archives a ROM is mistaken for."""

    def image(size, place, map_mode, title=b'HOLLOWMERE TEST', copier=False):
        rom = bytearray(size)
        h = place
        rom[h:h + 21] = title.ljust(21, b' ')
        rom[h + 21] = map_mode
        rom[h + 23] = 0x08
        rom[h + 25] = 0x01
        rom[h + 26] = 0x01
        rom[h + 60:h + 62] = struct.pack('<H', 0x8000)
        rom[(place - 0x7FC0) + 0] = 0x78  # SEI where the reset vector points
        checksum = sum(rom) & 0xFFFF
        rom[h + 28:h + 32] = struct.pack('<HH', checksum ^ 0xFFFF, checksum)
        return (bytes(512) if copier else b'') + bytes(rom)

    lorom = image(0x8000, 0x7FC0, 0x20)
    return {
        'lorom.bin': b'\x0f' + lorom,
        'lorom_short.bin': b'\x00' + lorom,
        'hirom.bin': b'\x07' + image(0x10000, 0xFFC0, 0x21),
        'copier.bin': b'\x0d' + image(0x8000, 0x7FC0, 0x30, b'COPIER', copier=True),
        'zip.bin': b'\x01PK\x03\x04' + bytes(40),
        '7z.bin': b'\x01' + b"7z\xbc\xaf'\x1c" + bytes(40),
        'rar.bin': b'\x01Rar!\x1a\x07\x00' + bytes(40),
        'gzip.bin': b'\x01\x1f\x8b\x08' + bytes(40),
        'empty.bin': b'\x07',
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
    for target, seeds in (('inflate', inflate_seeds()), ('mod_archive', archive_seeds()), ('ppu', ppu_seeds()),
                          ('savestate', savestate_seeds()), ('launcher_files', launcher_files_seeds()),
                          ('shader_preset', shader_include_seeds()), ('host_files', host_config_seeds()),
                          ('rom_identity', rom_identity_seeds())):
        os.makedirs(os.path.join(root, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(root, target, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
