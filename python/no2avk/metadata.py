"""What only the station's group knows about its GEOMS files: a TOML file
whose keys are the GEOMS attributes they give, plus the instrument's
altitude.  `no2avk.py geoms-template` prints one to fill in."""

import os
import re
import tomllib

from .errors import InputFileError

GAS_SOURCE_PREFIX = "UVVIS.DOAS.ZENITH.NO2_"

_PERSON = ("NAME", "AFFILIATION", "ADDRESS", "EMAIL")
_TEXT = re.compile(r"[^\x00-\x1f\x7f]*")

# key -> (check, what is expected, template line(s)); the check gets the
# value and returns True when it is good.
def _text(v):
    return isinstance(v, str) and v.strip() != "" and _TEXT.fullmatch(v) is not None


def _maybe_empty(v):
    return isinstance(v, str) and _TEXT.fullmatch(v) is not None


def _email(v):
    return _text(v) and re.fullmatch(r"[^@\s;]+@[^@\s;]+\.[^@\s;]+", v) is not None


def _source(v):
    return isinstance(v, str) and re.fullmatch(
        re.escape(GAS_SOURCE_PREFIX) + r"[A-Za-z][A-Za-z0-9-]*\d{3}", v) is not None


def _location(v):
    return _text(v) and re.fullmatch(r"[A-Za-z0-9.\-]+(;[^;]*)*", v) is not None


def _version(v):
    return isinstance(v, str) and re.fullmatch(r"\d{3}", v) is not None


def _altitude(v):
    return (isinstance(v, (int, float)) and not isinstance(v, bool)
            and -500.0 <= float(v) <= 9000.0)


KEYS = {}
for _role, _who in (("PI", "principal investigator"), ("DO", "data originator"),
                    ("DS", "data submitter")):
    for _part in _PERSON:
        _check = _email if _part == "EMAIL" else _text
        _what = "an e-mail address" if _part == "EMAIL" else "a non-empty string"
        KEYS[f"{_role}_{_part}"] = (_check, _what, f"{_part.lower()} of the {_who}")
KEYS.update({
    "DATA_SOURCE": (_source, f'a string "{GAS_SOURCE_PREFIX}<affiliation acronym><three '
                             'digits>" such as "UVVIS.DOAS.ZENITH.NO2_IASB001"',
                    "instrument: the gas after ZENITH. is what HARP reads"),
    "DATA_LOCATION": (_location, "a site name of letters, digits, dots and dashes "
                                 '(such as "HAUTE.PROVENCE"), optionally ";"-followed by more',
                      "the site, as the network names it"),
    "DATA_FILE_VERSION": (_version, 'a string of three digits such as "001"',
                          "raised for each new delivery of the same period"),
    "DATA_DESCRIPTION": (_text, "a non-empty string", "one sentence on the data"),
    "DATA_MODIFICATIONS": (_text, "a non-empty string", "what changed since the last version"),
    "DATA_CAVEATS": (_maybe_empty, "a string", "known limits of the data (may be empty)"),
    "DATA_RULES_OF_USE": (_text, "a non-empty string", "the network's rules of use"),
    "DATA_ACKNOWLEDGEMENT": (_text, "a non-empty string", "how to acknowledge the data"),
    "DATA_QUALITY": (_text, "a non-empty string", "quality statement"),
    "FILE_ACCESS": (_text, "a non-empty string", 'archive(s) the file is for, such as "NDACC"'),
    "FILE_PROJECT_ID": (_maybe_empty, "a string", "project identifier (may be empty)"),
    "FILE_DOI": (_maybe_empty, "a string", "DOI of the data set (may be empty)"),
    "FILE_ASSOCIATION": (_text, "a non-empty string", 'network or programme, such as "NDACC"'),
    "ALTITUDE_INSTRUMENT": (_altitude, "a number of metres above sea level from -500 to 9000",
                            "altitude of the instrument, metres above sea level"),
})

EXAMPLES = {
    "PI_NAME": "Surname;Given name", "PI_AFFILIATION": "Institute;ACRONYM",
    "PI_ADDRESS": "Street 1;1000 City;Country", "PI_EMAIL": "pi@example.org",
    "DATA_SOURCE": "UVVIS.DOAS.ZENITH.NO2_ACRONYM001", "DATA_LOCATION": "SITE.NAME",
    "DATA_FILE_VERSION": "001",
    "DATA_DESCRIPTION": "Stratospheric NO2 vertical columns from zenith-sky DOAS at twilight",
    "DATA_MODIFICATIONS": "First version", "DATA_CAVEATS": "",
    "DATA_RULES_OF_USE": "See the network's data use policy",
    "DATA_ACKNOWLEDGEMENT": "Please contact the PI",
    "DATA_QUALITY": "Retrieval as described in the station's documentation",
    "FILE_ACCESS": "NDACC", "FILE_PROJECT_ID": "", "FILE_DOI": "", "FILE_ASSOCIATION": "NDACC",
    "ALTITUDE_INSTRUMENT": 650.0,
}
for _role in ("DO", "DS"):
    for _part in _PERSON:
        EXAMPLES[f"{_role}_{_part}"] = EXAMPLES[f"PI_{_part}"].replace("pi@", _role.lower() + "@")


class MetadataError(InputFileError):
    """A metadata file that cannot be used; path and line (or None) say where."""


def _line_of(text, key):
    m = re.search(r"^[ \t]*" + re.escape(key) + r"[ \t]*=", text, re.MULTILINE)
    if m is None:
        m = re.search(r"^[ \t]*[\"']" + re.escape(key) + r"[\"'][ \t]*=", text, re.MULTILINE)
    return None if m is None else text.count("\n", 0, m.start()) + 1


def read_metadata(path):
    """The metadata as a dict of attribute name to value; MetadataError on
    a syntax error, an unknown or missing key, or a malformed value."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
        table = tomllib.loads(text)
    except UnicodeDecodeError as e:
        raise MetadataError(path, data[:e.start].count(b"\n") + 1,
                            "expected UTF-8 text (TOML), found the byte "
                            f"0x{data[e.start]:02X}") from None
    except tomllib.TOMLDecodeError as e:
        m = re.search(r"^(.*) \(at line (\d+), column (\d+)\)$", str(e))
        if m:
            raise MetadataError(path, int(m[2]), f"column {m[3]}: expected TOML "
                                                 f"({m[1].lower()})") from None
        raise MetadataError(path, None, f"expected TOML ({e})") from None
    for key, value in table.items():
        if key not in KEYS:
            raise MetadataError(path, _line_of(text, key),
                                f"unknown key {key!r}: expected one of the GEOMS attributes "
                                "the group gives (see 'no2avk.py geoms-template')")
        check, expected, _ = KEYS[key]
        if not check(value):
            raise MetadataError(path, _line_of(text, key),
                                f"{key}: expected {expected}, found {value!r}")
    missing = [k for k in KEYS if k not in table]
    if missing:
        more = f" (and {len(missing) - 1} more)" if len(missing) > 1 else ""
        raise MetadataError(path, None, f"missing key {missing[0]}{more}: expected "
                                        f"{missing[0]} = {KEYS[missing[0]][1]}")
    table["ALTITUDE_INSTRUMENT"] = float(table["ALTITUDE_INSTRUMENT"])
    return table


def template():
    """A commented metadata file to fill in."""
    out = ["# Metadata of the station's GEOMS files (no2avk.py geoms --metadata FILE).",
           "# Each key is the GEOMS attribute it gives; fill in every value.",
           "# Persons are \"Surname;Given name\", affiliations \"Institute;ACRONYM\".", ""]
    for key, (_, expected, note) in KEYS.items():
        value = EXAMPLES[key]
        shown = f'"{value}"' if isinstance(value, str) else repr(value)
        out.append(f"# {note}: {expected}")
        out.append(f"{key} = {shown}")
        out.append("")
    return "\n".join(out)
