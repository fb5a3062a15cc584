#!/usr/bin/env python3
"""What only the build can show of the program's manifest, which Wine does not enforce: the manifest embedded
in meterly.exe (its RT_MANIFEST resource, the XML as written) declares the systems the program supports and
long paths.

- Layered child windows (the taskbar widget) are given only to programs whose manifest declares Windows 8 or
  later: "Extended Window Styles", WS_EX_LAYERED (learn.microsoft.com/windows/win32/winmsg/extended-window-styles).
- The supportedOS ids and longPathAware: "Application manifests"
  (learn.microsoft.com/windows/win32/sbscs/application-manifests) and "Maximum Path Length Limitation"
  (learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation).
"""
import sys
import xml.etree.ElementTree as ET

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # Windows 10 and 11
WINDOWS_8_1 = "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
WINDOWS_8 = "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
ASM = "{urn:schemas-microsoft-com:asm.v1}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def embedded_manifest(program):
    data = open(program, "rb").read()
    start = data.find(b"<assembly ")
    end = data.find(b"</assembly>", start)
    if start < 0 or end < 0:
        return None
    return ET.fromstring(data[start:end + len(b"</assembly>")].decode("utf-8"))


def main():
    failures = []
    manifest = embedded_manifest(sys.argv[1])
    if manifest is None:
        print("FAIL: no manifest in the program")
        sys.exit(1)
    ids = {e.get("Id", "").lower() for e in manifest.iter(COMPAT + "supportedOS")}
    for name, id_ in (("Windows 10 and 11", WINDOWS_10), ("Windows 8.1", WINDOWS_8_1), ("Windows 8", WINDOWS_8)):
        if id_ not in ids:
            failures.append(f"{name} is not among the supported systems {sorted(ids)}")
    long_paths = [e.text for e in manifest.iter(SETTINGS_2016 + "longPathAware")]
    if long_paths != ["true"]:
        failures.append(f"longPathAware is {long_paths}, not true")
    awareness = [e.text for e in manifest.iter(SETTINGS_2016 + "dpiAwareness")]
    if awareness != ["PerMonitorV2"]:
        failures.append(f"dpiAwareness is {awareness}")
    for f in failures:
        print("FAIL:", f)
    print("manifest:", "ok" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
