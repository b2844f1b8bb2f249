"""What the programs carry besides code: icon, chime, version record and manifest of corvane.exe
(read from its PE resource directory), and the chime embedded in the Linux program."""
import functools
import pathlib
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
RES = ROOT / "res"

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
CHIME_DATA_BYTES = 88818


# --- A small reader of a PE file's resource directory ------------------------------------------


@functools.lru_cache(maxsize=None)
def pe_resources(path):
    """{(type, name): [bytes of each language]}, type and name an int or a str."""
    data = pathlib.Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    section_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    sections = []
    for i in range(section_count):
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
            "<IIII", data, optional + optional_size + 40 * i + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def file_offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise AssertionError("RVA {:#x} outside every section".format(rva))

    base = file_offset(rsrc_rva)

    def entry_key(value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    found = {}

    def walk(directory, path):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            key = path + (entry_key(name),)
            if target & 0x80000000:
                walk(base + (target & 0x7FFFFFFF), key)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                start = file_offset(rva)
                found.setdefault(key[:2], []).append(data[start:start + size])

    walk(base, ())
    return found


def only_resource(path, kind, name):
    resources = pe_resources(path)
    assert (kind, name) in resources, "no resource {!r} of type {!r}; present: {}".format(
        name, kind, sorted(map(str, resources)))
    (payload,) = resources[(kind, name)]
    return payload


def version_blocks(data, pos=0):
    """One VS_VERSIONINFO-style block as (key, value bytes, value type, children), and its end."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value = data[value_start:value_start + value_length * (2 if value_type == 1 else 1)]
    children = []
    child = (value_start + len(value) + 3) & ~3
    while child < end:
        block, child_end = version_blocks(data, child)
        children.append(block)
        child = (child_end + 3) & ~3
    return (key, value, value_type, children), end


def parse_wave(data):
    """(format fields, data chunk) of a RIFF/WAVE file, walking its chunks."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    assert struct.unpack_from("<I", data, 4)[0] == len(data) - 8
    fmt, pos = None, 12
    while pos + 8 <= len(data):
        chunk_id, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk_id == b"data":
            return fmt, body
        pos += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def ico_images(data):
    """{(width, bits per pixel): image bytes} of an .ico file."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind) == (0, 1)
    images = {}
    for i in range(count):
        width, _, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images[(width, bits)] = data[offset:offset + size]
    return images


# --- The resource files themselves ---------------------------------------------------------------


def test_generator_reproduces_the_committed_files(tmp_path):
    subprocess.run([sys.executable, str(RES / "gen_resources.py"), "--out", str(tmp_path)], check=True)
    for name in ("corvane.ico", "notification.wav"):
        assert (tmp_path / name).read_bytes() == (RES / name).read_bytes(), name + " is not current"


def test_chime_is_16_bit_mono_pcm_that_starts_and_ends_silent_without_clipping():
    fmt, samples = parse_wave((RES / "notification.wav").read_bytes())
    assert fmt == (1, 1, 44100, 88200, 2, 16)
    assert len(samples) == CHIME_DATA_BYTES
    values = struct.unpack("<%dh" % (len(samples) // 2), samples)
    assert values[0] == 0 and values[-1] == 0
    assert 8000 < max(abs(v) for v in values) < 32000


# --- corvane.exe ------------------------------------------------------------------------------------


def test_exe_carries_the_group_icon_with_three_32_bpp_images(windows_only):
    group = only_resource(windows_only.exe, RT_GROUP_ICON, "CORVANE_ICON")
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 3)
    committed = ico_images((RES / "corvane.ico").read_bytes())
    sizes = []
    for i in range(count):
        width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = only_resource(windows_only.exe, RT_ICON, icon_id)
        assert (planes, bits, len(image)) == (1, 32, size)
        header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image)
        assert (header_size, dib_width, dib_height, dib_bits) == (40, width, 2 * height, 32)
        assert image == committed[(width, 32)]
        sizes.append((width, height))
    assert sorted(sizes) == [(16, 16), (24, 24), (32, 32)]


def test_exe_carries_the_chime_as_wave_resource(windows_only):
    wave = only_resource(windows_only.exe, "WAVE", "NOTIFICATION")
    fmt, samples = parse_wave(wave)
    assert fmt == (1, 1, 44100, 88200, 2, 16)
    assert len(samples) == CHIME_DATA_BYTES
    assert wave == (RES / "notification.wav").read_bytes()


def test_exe_carries_the_version_record(windows_only):
    (key, fixed, _, children), _ = version_blocks(only_resource(windows_only.exe, RT_VERSION, 1))
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD
    major, minor, patch = (int(part) for part in windows_only.version[0].split("."))
    assert (file_ms, file_ls) == (product_ms, product_ls) == (major << 16 | minor, patch << 16)

    blocks = {block[0]: block for block in children}
    (table,) = blocks["StringFileInfo"][3]
    strings = {name: value.decode("utf-16-le").split("\0")[0] for name, value, _, _ in table[3]}
    assert strings["FileDescription"] == "Corvane - Parallel Batch Processor"
    assert strings["FileVersion"] == strings["ProductVersion"] == windows_only.version[0]
    assert strings["ProductName"] == "Corvane"
    assert strings["OriginalFilename"] == "Corvane.exe"
    for name in ("CompanyName", "InternalName", "LegalCopyright"):
        assert strings[name], name + " is empty"

    (translation,) = blocks["VarFileInfo"][3]
    assert translation[0] == "Translation"
    language, codepage = struct.unpack_from("<HH", translation[1])
    assert table[0] == "{:04X}{:04X}".format(language, codepage)


def test_exe_carries_one_manifest_that_runs_as_invoker(windows_only):
    manifests = [key for key in pe_resources(windows_only.exe) if key[0] == RT_MANIFEST]
    assert manifests == [(RT_MANIFEST, 1)]
    root = ElementTree.fromstring(only_resource(windows_only.exe, RT_MANIFEST, 1))
    (level,) = root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    assert level.attrib == {"level": "asInvoker", "uiAccess": "false"}
    (identity,) = root.iter("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
    assert identity.attrib["version"] == windows_only.version[0] + ".0"


# --- The Linux program ---------------------------------------------------------------------------


def test_linux_program_embeds_the_same_chime(linux_only):
    assert (RES / "notification.wav").read_bytes() in linux_only.exe.read_bytes()
