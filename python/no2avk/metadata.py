"""What only the station's group knows about its GEOMS files: a TOML file
whose keys are the GEOMS attributes they give, plus the instrument's
altitude.  `no2avk.py geoms-template` prints one to fill in: its values in
<angle brackets> are placeholders, refused until replaced; the others are
defaults a station may keep."""

import os
import re
import tomllib

from .errors import InputFileError
from .input_file import open_input

GAS_SOURCE_PREFIX = "UVVIS.DOAS.ZENITH.NO2_"

# The attributes the file writes from the data and from no2avk itself; a
# station's file brought over from another pipeline may still hold them.
SET_BY_FILE = ("DATA_DISCIPLINE", "DATA_GROUP", "DATA_TEMPLATE", "DATA_VARIABLES",
               "DATA_START_DATE", "DATA_STOP_DATE", "DATA_PROCESSOR", "FILE_NAME",
               "FILE_GENERATION_DATE", "FILE_META_VERSION")

# A word in angle brackets ("x < 0 or > 1" in a caveat is none).
_PLACEHOLDER = re.compile(r"<[A-Za-z][^<>]*>")
# What the template printed before it marked its placeholders: files made
# from it and never edited must not reach the archive either.
_EARLIER_PLACEHOLDERS = {"Surname;Given name", "Institute;ACRONYM",
                         "Street 1;1000 City;Country", GAS_SOURCE_PREFIX + "ACRONYM001",
                         "SITE.NAME"}
# Domains reserved for examples: never a person's address.
_EXAMPLE_DOMAIN = re.compile(r"@(?:[^@]*\.)?example\.(?:org|com|net)$", re.IGNORECASE)

# The ASCII spelling of the Latin letters names most often hold; no other
# character gets a suggestion.
_ASCII_SPELLING = {"ß": "ss"}
for _letters, _ascii in (("àáâã", "a"), ("å", "aa"), ("äæ", "ae"), ("çč", "c"), ("èéêë", "e"),
                         ("ìíîï", "i"), ("ł", "l"), ("ñ", "n"), ("òóôõ", "o"), ("öøœ", "oe"),
                         ("š", "s"), ("ùúû", "u"), ("ü", "ue"), ("ýÿ", "y"), ("ž", "z")):
    for _c in _letters:
        _ASCII_SPELLING.update({_c: _ascii, _c.upper(): _ascii.capitalize()})


def _string(pattern):
    return lambda v: isinstance(v, str) and re.fullmatch(pattern, v) is not None


_TEXT = (_string(r"(?s).*\S.*"), "a non-empty string")
_ANY = (_string(r"(?s).*"), "a string")
_pair = _string(r"[^;]*[^;\s][^;]*;[^;]*[^;\s][^;]*")
_PARTS = {
    "NAME": (_pair, 'a string "Surname;Given name" (one ";")', "name", "<Surname;Given name>"),
    "AFFILIATION": (_pair, 'a string "Institute;ACRONYM" (one ";")', "affiliation",
                    "<Institute;ACRONYM>"),
    "ADDRESS": (*_TEXT, "postal address", "<Street;Postcode City;Country>"),
    "EMAIL": (_string(r"[^@\s;]+@[^@\s;]+\.[^@\s;]+"), "an e-mail address", "e-mail address",
              "<name@institute>"),
}
# key -> (check, what is expected, template note, what the template prints: a
# placeholder in angle brackets or a default a station may keep); the check
# gets the value and returns True when it is good.
KEYS = {f"{role}_{part}": (check, what, f"{noun} of the {who}", value)
        for role, who in (("PI", "principal investigator"), ("DO", "data originator"),
                          ("DS", "data submitter"))
        for part, (check, what, noun, value) in _PARTS.items()}
KEYS.update({
    "DATA_SOURCE": (_string(re.escape(GAS_SOURCE_PREFIX) + r"[A-Za-z][A-Za-z0-9-]*\d{3}"),
                    f'a string "{GAS_SOURCE_PREFIX}<affiliation acronym><three digits>" such '
                    'as "UVVIS.DOAS.ZENITH.NO2_IASB001"',
                    "instrument: the gas after ZENITH. is what HARP reads",
                    GAS_SOURCE_PREFIX + "<ACRONYM001>"),
    "DATA_LOCATION": (_string(r"[A-Za-z0-9.\-]+(;[^;]*)*"), "a site name of letters, digits, "
                      'dots and dashes (such as "HAUTE.PROVENCE"), optionally ";"-followed by '
                      "more", "the site, as the network names it", "<SITE.NAME>"),
    "DATA_FILE_VERSION": (_string(r"\d{3}"), 'a string of three digits such as "001"',
                          "raised for each new delivery of the same period", "001"),
    "DATA_DESCRIPTION": (*_TEXT, "one sentence on the data", "<Stratospheric NO2 vertical "
                         "columns from zenith-sky DOAS at twilight at SITE>"),
    "DATA_MODIFICATIONS": (*_TEXT, "what changed since the last version", "First version"),
    "DATA_CAVEATS": (*_ANY, "known limits of the data (may be empty)", ""),
    "DATA_RULES_OF_USE": (*_TEXT, "the network's rules of use",
                          "See the network's data use policy"),
    "DATA_ACKNOWLEDGEMENT": (*_TEXT, "how to acknowledge the data", "Please contact the PI"),
    "DATA_QUALITY": (*_TEXT, "quality statement",
                     "<Retrieval and its uncertainties as described in REFERENCE>"),
    "FILE_ACCESS": (*_TEXT, 'archive(s) the file is for, such as "NDACC"', "NDACC"),
    "FILE_PROJECT_ID": (*_ANY, "project identifier (may be empty)", ""),
    "FILE_DOI": (*_ANY, "DOI of the data set (may be empty)", ""),
    "FILE_ASSOCIATION": (*_TEXT, 'network or programme, such as "NDACC"', "NDACC"),
    "ALTITUDE_INSTRUMENT": (lambda v: isinstance(v, (int, float)) and not isinstance(v, bool)
                            and -500.0 <= float(v) <= 9000.0, "a number of metres above sea level from -500 to 9000",
                            "altitude of the instrument, metres above sea level",
                            "<metres above sea level, a number>"),
})
TEMPLATE_VALUES = {key: value for key, (_, _, _, value) in KEYS.items()}

# A fictitious station at Haute-Provence, every value filled in: the metadata
# of the examples and of the tests.
EXAMPLE_STATION = dict(TEMPLATE_VALUES)
EXAMPLE_STATION.update({
    "PI_NAME": "Lefevre;Claire", "DO_NAME": "Martin;Paul", "DS_NAME": "Martin;Paul",
    "DATA_SOURCE": GAS_SOURCE_PREFIX + "IASB001", "DATA_LOCATION": "HAUTE.PROVENCE",
    "DATA_DESCRIPTION": "Stratospheric NO2 vertical columns from zenith-sky DOAS at twilight "
                        "at the Observatoire de Haute-Provence",
    "DATA_QUALITY": "Retrieval and its uncertainties as described in the station's "
                    "documentation",
    "ALTITUDE_INSTRUMENT": 650.0,
})
for _role, _login in (("PI", "claire.lefevre"), ("DO", "paul.martin"), ("DS", "paul.martin")):
    EXAMPLE_STATION.update({
        f"{_role}_AFFILIATION": "Institute of Space Aeronomy;IASB",
        f"{_role}_ADDRESS": "Avenue des Etoiles 12;1180 Uccle;Belgium",
        f"{_role}_EMAIL": f"{_login}@aeronomy.test",
    })


class MetadataError(InputFileError):
    """A metadata file that cannot be used; path and line (or None) say where."""


def _line_of(text, key):
    """The line where ``key`` is given: ``KEY =``, a dotted ``KEY.x =`` or a
    table ``[KEY]``, the key bare or quoted."""
    m = re.search(r"^[ \t]*(?:\[\[?[ \t]*)?([\"']?)" + re.escape(key) + r"\1[ \t]*[=.\]]",
                  text, re.MULTILINE)
    return None if m is None else text.count("\n", 0, m.start()) + 1


def _shown(value):
    """Its repr, cut short past 100 characters."""
    shown = repr(value)
    return shown if len(shown) <= 100 else f"{shown[:90]}... ({len(shown)} characters)"


def _in_ascii(value):
    """``value`` with the letters of _ASCII_SPELLING spelt in ASCII; in a
    word in capitals, in capitals ("MÜNCHEN": "MUENCHEN")."""
    out = []
    for i, c in enumerate(value):
        spelt = _ASCII_SPELLING.get(c, c)
        beside = value[i + 1:i + 2] or value[i - 1:i]
        out.append(spelt.upper() if c.isupper() and beside.isupper() else spelt)
    return "".join(out)


def _not_ascii(value):
    """Why ``value`` cannot be a GEOMS attribute as it stands, or None."""
    bad = [c for c in value if not " " <= c <= "~"]
    if not bad:
        return None
    code, shown = f"U+{ord(bad[0]):04X}", _shown(value)
    if ord(bad[0]) < 0x20 or 0x7f <= ord(bad[0]) < 0xa0:
        return (f"expected ASCII text without control characters (GEOMS attributes are "
                f"ASCII), found {code} in {shown}")
    spelt = all(c in _ASCII_SPELLING for c in bad) and len(value) <= 100
    return (f"expected ASCII text (GEOMS attributes are ASCII), found {bad[0]!r} ({code}) in "
            f"{shown}: " + (f'write "{_in_ascii(value)}"' if spelt else "spell it in ASCII"))


def _problem(key, value):
    if key in SET_BY_FILE:
        return f"{key}: set by no2avk from the data: remove it"
    if key not in KEYS:
        return (f"unknown key {key!r}: expected one of the GEOMS attributes the group gives "
                "(see 'no2avk.py geoms-template')")
    check, expected, _, _ = KEYS[key]
    if isinstance(value, str):
        m = _PLACEHOLDER.search(value)
        if (why := _not_ascii(value)) is not None:
            return f"{key}: {why}"
        if m is not None or value in _EARLIER_PLACEHOLDERS:
            return (f"{key}: expected the station's own value, found the template's "
                    f"placeholder {value if m is None else m[0]!r}: replace it")
        if key.endswith("_EMAIL") and _EXAMPLE_DOMAIN.search(value):
            return (f"{key}: expected a real e-mail address, found {_shown(value)}, an "
                    "address reserved for examples")
    if isinstance(value, dict) or isinstance(value, list) and any(isinstance(v, dict)
                                                                  for v in value):
        return (f"{key}: expected {expected}, found a TOML table: write each attribute as "
                "KEY = value, before any [table] line")
    if not check(value):
        return f"{key}: expected {expected}, found {_shown(value)}"
    return None


def read_metadata(path):
    """The metadata as a dict of GEOMS attribute to value, with
    ALTITUDE_INSTRUMENT as a float; MetadataError on a syntax error, an
    unknown, missing or file-set key, a placeholder left, or a malformed or
    non-ASCII value.

    >>> with open("meta.toml", "w") as f:
    ...     _ = f.write(example())
    >>> read_metadata("meta.toml")["ALTITUDE_INSTRUMENT"]
    650.0
    """
    path = os.fspath(path)
    with open_input(path) as f:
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
        if (why := _problem(key, value)) is not None:
            raise MetadataError(path, _line_of(text, key), why)
    if missing := [k for k in KEYS if k not in table]:
        more = f" (and {len(missing) - 1} more)" if len(missing) > 1 else ""
        raise MetadataError(path, None, f"missing key {missing[0]}{more}: expected "
                                        f"{missing[0]} = {KEYS[missing[0]][1]}")
    table["ALTITUDE_INSTRUMENT"] = float(table["ALTITUDE_INSTRUMENT"])
    return table


def _metadata_file(values, header):
    out = list(header)
    for key, (_, expected, note, printed) in KEYS.items():
        value = values[key]
        shown = f'"{value}"' if isinstance(value, str) else repr(value)
        kept = "" if _PLACEHOLDER.search(printed) else " (a default: keep or change)"
        out += [f"# {note}: {expected}{kept}", f"{key} = {shown}", ""]
    return "\n".join(out)


def template():
    """A commented metadata file to fill in; refused until every
    placeholder is replaced.

    >>> template().splitlines()[6]
    'PI_NAME = "<Surname;Given name>"'
    """
    return _metadata_file(TEMPLATE_VALUES, [
        "# Metadata of the station's GEOMS files (no2avk.py geoms --metadata FILE).",
        "# Each key is the GEOMS attribute it gives, in ASCII. Replace every value in",
        "# <angle brackets>; the others are defaults: keep or change them.",
        "# Persons are \"Surname;Given name\", affiliations \"Institute;ACRONYM\".", ""])


def example():
    """The metadata file of a fictitious station at Haute-Provence, in the
    template's layout, every placeholder filled in.

    >>> 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.NO2_IASB001"' in example().splitlines()
    True
    """
    return _metadata_file(EXAMPLE_STATION, [
        "# Metadata of a fictitious station's GEOMS files (no2avk.py geoms --metadata FILE).",
        ""])
