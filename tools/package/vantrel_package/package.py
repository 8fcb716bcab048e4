"""Update package directories: manifest, firmware, co-processor images, resources."""

import hashlib
import io
import json
import os
import tarfile
import zlib

from . import dfuse

MANIFEST_NAME = "update.json"
POINTER_PATH = "/ext/.sys_update.txt"
POINTER_MAX = 255


def crc32_file(path):
    crc = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(chunk, crc)
    return crc


RESOURCE_MANIFEST_NAME = "Manifest"


def resource_tar(source_dir, fmt=tarfile.USTAR_FORMAT):
    """A reproducible tar of `source_dir`'s contents: first the resource
    manifest describing them (unpacked as "/ext/Manifest", so that the next
    update removes exactly these resources, even after an interrupted
    unpacking), then directories before what they hold, names relative to the
    tree, no owners or times."""
    if os.path.lexists(os.path.join(source_dir, RESOURCE_MANIFEST_NAME)):
        raise ValueError(f"{source_dir}: the tree must not hold its own {RESOURCE_MANIFEST_NAME}; "
                         "the package tool writes it")
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
        text = resource_manifest(source_dir).encode()
        info = tarfile.TarInfo(RESOURCE_MANIFEST_NAME)
        info.size = len(text)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(text))
        for rel in walk(source_dir):
            full = os.path.join(source_dir, rel)
            info = tar.gettarinfo(full, arcname=rel)
            if not (info.isdir() or info.isfile()):
                raise ValueError(f"{full}: only files and directories can be packed")
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = 0
            info.mode = 0o755 if info.isdir() else 0o644
            if info.isfile():
                with open(full, "rb") as f:
                    tar.addfile(info, f)
            else:
                tar.addfile(info)
    return out.getvalue()


def walk(source_dir):
    """Relative paths of every directory and file below `source_dir`, sorted,
    each directory before its contents."""
    result = []
    for root, dirs, files in os.walk(source_dir):
        dirs.sort()
        rel_root = os.path.relpath(root, source_dir)
        for name in dirs + sorted(files):
            rel = name if rel_root == "." else f"{rel_root}/{name}"
            result.append(rel)
    return sorted(result, key=lambda p: p.split("/"))


def resource_manifest(source_dir, version="1", timestamp="0"):
    """The text of a resource manifest ("/ext/Manifest") describing `source_dir`
    as unpacked into "/ext"."""
    lines = [f"V:{version}", f"T:{timestamp}"]
    for rel in walk(source_dir):
        full = os.path.join(source_dir, rel)
        if os.path.isdir(full):
            lines.append(f"D:{rel}")
        else:
            with open(full, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
            lines.append(f"F:{digest}:{os.path.getsize(full)}:{rel}")
    return "\n".join(lines) + "\n"


def make_package(out_dir, stage, target, name="update", firmware=None, address=None,
                 radio=None, app=None, resources=None, compress=None):
    """Writes a package directory and returns the manifest as a dict.

    `firmware` is a raw binary placed at `address` in a DfuSe file; `radio` and
    `app` are co-processor images copied as they are; `resources` is a
    directory packed as a plain tar with its resource manifest. The device
    reads resource archives as plain tar only, so `compress` is refused.
    """
    if compress is not None:
        raise ValueError("the device reads plain tar resource archives only; "
                         "a compressed resource archive would fail on the device")
    archive = resource_tar(resources) if resources is not None else None
    os.makedirs(out_dir, exist_ok=True)
    manifest = {"version": 1, "target": target, "update_name": name}

    def place(key, file_name, data):
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(data)
        manifest[key] = file_name

    with open(stage, "rb") as f:
        place("updater_stage", "updater_stage.bin", f.read())
    manifest["updater_stage_crc32"] = crc32_file(os.path.join(out_dir, "updater_stage.bin"))
    if firmware is not None:
        if address is None:
            raise ValueError("a firmware binary needs its load address")
        with open(firmware, "rb") as f:
            place("updater_dfu", "firmware.dfu", dfuse.build([(address, f.read())]))
    if radio is not None:
        with open(radio, "rb") as f:
            place("updater_sil_radio_fw", "radio.rps", f.read())
    if app is not None:
        with open(app, "rb") as f:
            place("updater_sil_fw", "app.rps", f.read())
    if archive is not None:
        place("updater_resources", "resources.tar", archive)
    with open(os.path.join(out_dir, MANIFEST_NAME), "w") as f:
        json.dump(manifest, f, indent=2, sort_keys=True)
        f.write("\n")
    return manifest


def pointer_bytes(manifest_path):
    """The pointer file's content: the manifest's path as plain bytes."""
    data = manifest_path.encode("utf-8")
    if not data or len(data) > POINTER_MAX:
        raise ValueError(f"manifest path must be 1 to {POINTER_MAX} bytes")
    if not manifest_path.startswith("/ext/"):
        raise ValueError("the manifest must lie on the card's main volume (/ext/...)")
    return data
