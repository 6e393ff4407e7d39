"""The metadata file of the GEOMS export: the example station reads back, the
printed template is refused until its placeholders are replaced, and every
bad file is one line naming the file, the line and the key."""

import pytest

from no2avk import geoms
from no2avk.metadata import EXAMPLE_STATION, KEYS, MetadataError, example, read_metadata, \
    template

# The values the template prints that a station may keep, as it prints them;
# every other value it prints is a placeholder.
DEFAULTS = {"DATA_FILE_VERSION": "001", "DATA_MODIFICATIONS": "First version",
            "DATA_CAVEATS": "", "DATA_RULES_OF_USE": "See the network's data use policy",
            "DATA_ACKNOWLEDGEMENT": "Please contact the PI", "FILE_ACCESS": "NDACC",
            "FILE_PROJECT_ID": "", "FILE_DOI": "", "FILE_ASSOCIATION": "NDACC"}
PLACEHOLDERS = [k for k in KEYS if k not in DEFAULTS]


def key_lines(text):
    """key -> (line number, line) of each `KEY = value` line."""
    return {l.split(" =", 1)[0]: (i, l) for i, l in enumerate(text.splitlines(), 1)
            if " = " in l and not l.startswith("#")}


def replace(text, key, line):
    """``text`` with the line of ``key`` replaced by ``line`` (None: removed)."""
    out = []
    for old in text.splitlines():
        if old.startswith(key + " ="):
            if line is not None:
                out.append(line)
        else:
            out.append(old)
    return "\n".join(out) + "\n"


def refused(tmp_path, text):
    path = tmp_path / "meta.toml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(MetadataError) as caught:
        read_metadata(path)
    message = str(caught.value)
    assert "\n" not in message, message
    return path, caught.value


def test_the_example_station_reads_back_with_every_key_and_a_float_altitude(tmp_path):
    path = tmp_path / "meta.toml"
    path.write_text(example())
    meta = read_metadata(path)
    assert meta == EXAMPLE_STATION and set(meta) == set(KEYS)
    assert meta["DATA_SOURCE"] == "UVVIS.DOAS.ZENITH.NO2_IASB001"
    assert meta["ALTITUDE_INSTRUMENT"] == 650.0 and isinstance(meta["ALTITUDE_INSTRUMENT"], float)


def test_the_unedited_template_fails_on_its_first_placeholder(tmp_path):
    text = template()
    path, error = refused(tmp_path, text)
    assert error.line == key_lines(text)["PI_NAME"][0]
    assert str(error) == (f"{path}:{error.line}: PI_NAME: expected the station's own value, "
                          "found the template's placeholder '<Surname;Given name>': replace it")


def test_the_template_with_every_placeholder_replaced_keeps_its_defaults(tmp_path):
    text = template()
    filled = key_lines(example())
    for key in PLACEHOLDERS:
        text = replace(text, key, filled[key][1])
    path = tmp_path / "meta.toml"
    path.write_text(text)
    meta = read_metadata(path)
    assert {k: meta[k] for k in DEFAULTS} == DEFAULTS
    assert {k: meta[k] for k in PLACEHOLDERS} == {k: EXAMPLE_STATION[k] for k in PLACEHOLDERS}


@pytest.mark.parametrize("key", PLACEHOLDERS)
def test_each_placeholder_of_the_template_is_marked_and_refused(tmp_path, key):
    text = template()
    printed = key_lines(text)
    number, line = printed[key]
    assert "<" in line and ">" in line, line
    filled = key_lines(example())
    for other in PLACEHOLDERS:
        if other != key:
            text = replace(text, other, filled[other][1])
    path, error = refused(tmp_path, text)
    assert error.line == number
    assert str(error).startswith(f"{path}:{number}: {key}: expected the station's own value, "
                                 "found the template's placeholder '<"), str(error)


def test_the_template_says_its_defaults_may_be_kept():
    lines = template().splitlines()
    for key, (number, line) in key_lines(template()).items():
        kept = "keep or change" in lines[number - 2]
        assert kept == (key in DEFAULTS), (lines[number - 2], line)


def test_what_the_file_sets_itself_is_refused_and_every_other_attribute_is_given(tmp_path):
    written = geoms.global_attributes(EXAMPLE_STATION, [], 0.0, 1.0, "x.h5", "no2avk")
    given = set(KEYS) - {"ALTITUDE_INSTRUMENT"}
    assert given <= set(written)
    set_by_file = sorted(set(written) - given)
    assert len(set_by_file) == 10, set_by_file
    for key in set_by_file:
        path, error = refused(tmp_path, example() + f'{key} = "x"\n')
        assert str(error) == f"{path}:{len(example().splitlines()) + 1}: {key}: set by no2avk " \
                             "from the data: remove it"


NOT_ASCII = "expected ASCII text (GEOMS attributes are ASCII), found"
CONTROL = "expected ASCII text without control characters (GEOMS attributes are ASCII), found"
OWN = "expected the station's own value, found the template's placeholder"
TABLE = "a TOML table: write each attribute as KEY = value, before any [table] line"

# (key whose line is replaced, its new line(s) or None to drop it, line of the
# error from the replaced one or None for no line, message after "FILE[:LINE]: ")
BAD = [
    # Persons and affiliations
    ("PI_NAME", 'PI_NAME = "Claire Lefevre"', 0,
     "PI_NAME: expected a string \"Surname;Given name\" (one \";\"), found 'Claire Lefevre'"),
    ("DS_NAME", 'DS_NAME = "Martin;"', 0,
     "DS_NAME: expected a string \"Surname;Given name\" (one \";\"), found 'Martin;'"),
    ("DO_NAME", 'DO_NAME = "Martin;Paul;Jean"', 0,
     "DO_NAME: expected a string \"Surname;Given name\" (one \";\"), found 'Martin;Paul;Jean'"),
    ("DO_AFFILIATION", 'DO_AFFILIATION = "IASB"', 0,
     "DO_AFFILIATION: expected a string \"Institute;ACRONYM\" (one \";\"), found 'IASB'"),
    ("PI_NAME", 'PI_NAME = ""', 0,
     "PI_NAME: expected a string \"Surname;Given name\" (one \";\"), found ''"),
    ("PI_EMAIL", 'PI_EMAIL = "nobody"', 0, "PI_EMAIL: expected an e-mail address, found 'nobody'"),
    # Not ASCII, with the ASCII spelling when the letters are common ones
    ("PI_NAME", 'PI_NAME = "Müller;Jörg"', 0,
     f"PI_NAME: {NOT_ASCII} 'ü' (U+00FC) in 'Müller;Jörg': write \"Mueller;Joerg\""),
    ("DO_NAME", 'DO_NAME = "Lefèvre;Hélène"', 0,
     f"DO_NAME: {NOT_ASCII} 'è' (U+00E8) in 'Lefèvre;Hélène': write \"Lefevre;Helene\""),
    ("DS_NAME", 'DS_NAME = "Ørsted;Åse"', 0,
     f"DS_NAME: {NOT_ASCII} 'Ø' (U+00D8) in 'Ørsted;Åse': write \"Oersted;Aase\""),
    ("PI_ADDRESS", 'PI_ADDRESS = "Hauptstraße 5;8001 Zürich;Schweiz"', 0,
     f"PI_ADDRESS: {NOT_ASCII} 'ß' (U+00DF) in 'Hauptstraße 5;8001 Zürich;Schweiz': "
     "write \"Hauptstrasse 5;8001 Zuerich;Schweiz\""),
    ("PI_ADDRESS", 'PI_ADDRESS = "Rue de l\'Ecole;75005 Paris;FRANÇAIS Ü"', 0,
     f"PI_ADDRESS: {NOT_ASCII} 'Ç' (U+00C7) in \"Rue de l'Ecole;75005 Paris;FRANÇAIS Ü\": "
     "write \"Rue de l'Ecole;75005 Paris;FRANCAIS Ue\""),
    ("PI_NAME", 'PI_NAME = "Yılmaz;Ayşe"', 0,
     f"PI_NAME: {NOT_ASCII} 'ı' (U+0131) in 'Yılmaz;Ayşe': spell it in ASCII"),
    ("DATA_LOCATION", 'DATA_LOCATION = "MÜNCHEN"', 0,
     f"DATA_LOCATION: {NOT_ASCII} 'Ü' (U+00DC) in 'MÜNCHEN': write \"MUENCHEN\""),
    ("DATA_DESCRIPTION", 'DATA_DESCRIPTION = "NO2\\u00a0columns"', 0,
     f"DATA_DESCRIPTION: {NOT_ASCII} '\\xa0' (U+00A0) in 'NO2\\xa0columns': spell it in ASCII"),
    ("PI_NAME", 'PI_NAME = "A\\nB;C"', 0, f"PI_NAME: {CONTROL} U+000A in 'A\\nB;C'"),
    ("DATA_CAVEATS", 'DATA_CAVEATS = "cloudy\\tdays"', 0,
     f"DATA_CAVEATS: {CONTROL} U+0009 in 'cloudy\\tdays'"),
    # Left from the template, the earlier one included, or an example address
    ("PI_NAME", 'PI_NAME = "Lefevre;<Given name>"', 0,
     f"PI_NAME: {OWN} '<Given name>': replace it"),
    ("ALTITUDE_INSTRUMENT", 'ALTITUDE_INSTRUMENT = "<metres above sea level, a number>"', 0,
     f"ALTITUDE_INSTRUMENT: {OWN} '<metres above sea level, a number>': replace it"),
    ("PI_NAME", 'PI_NAME = "Surname;Given name"', 0,
     f"PI_NAME: {OWN} 'Surname;Given name': replace it"),
    ("DO_AFFILIATION", 'DO_AFFILIATION = "Institute;ACRONYM"', 0,
     f"DO_AFFILIATION: {OWN} 'Institute;ACRONYM': replace it"),
    ("DS_ADDRESS", 'DS_ADDRESS = "Street 1;1000 City;Country"', 0,
     f"DS_ADDRESS: {OWN} 'Street 1;1000 City;Country': replace it"),
    ("DATA_SOURCE", 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.NO2_ACRONYM001"', 0,
     f"DATA_SOURCE: {OWN} 'UVVIS.DOAS.ZENITH.NO2_ACRONYM001': replace it"),
    ("DATA_LOCATION", 'DATA_LOCATION = "SITE.NAME"', 0, f"DATA_LOCATION: {OWN} 'SITE.NAME': "
                                                         "replace it"),
    ("PI_EMAIL", 'PI_EMAIL = "pi@example.org"', 0,
     "PI_EMAIL: expected a real e-mail address, found 'pi@example.org', an address reserved "
     "for examples"),
    ("DO_EMAIL", 'DO_EMAIL = "do@mail.EXAMPLE.com"', 0,
     "DO_EMAIL: expected a real e-mail address, found 'do@mail.EXAMPLE.com', an address "
     "reserved for examples"),
    # Attributes the file sets, and unknown ones
    ("PI_NAME", 'DATA_START_DATE = "20130101T000000Z"', 0,
     "DATA_START_DATE: set by no2avk from the data: remove it"),
    ("FILE_DOI", 'FILE_DOI = ""\nFILE_NAME = "groundbased_x.h5"', 1,
     "FILE_NAME: set by no2avk from the data: remove it"),
    ("PI_NAME", 'PI_NAMEE = "x"', 0,
     "unknown key 'PI_NAMEE': expected one of the GEOMS attributes the group gives "
     "(see 'no2avk.py geoms-template')"),
    ("PI_EMAIL", None, None, "missing key PI_EMAIL: expected PI_EMAIL = an e-mail address"),
    # Malformed values
    ("DATA_SOURCE", 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.O3_IASB001"', 0,
     "DATA_SOURCE: expected a string \"UVVIS.DOAS.ZENITH.NO2_<affiliation acronym><three "
     "digits>\" such as \"UVVIS.DOAS.ZENITH.NO2_IASB001\", found 'UVVIS.DOAS.ZENITH.O3_IASB001'"),
    ("DATA_SOURCE", 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.NO2_IASB01"', 0,
     "DATA_SOURCE: expected a string \"UVVIS.DOAS.ZENITH.NO2_<affiliation acronym><three "
     "digits>\" such as \"UVVIS.DOAS.ZENITH.NO2_IASB001\", found 'UVVIS.DOAS.ZENITH.NO2_IASB01'"),
    ("DATA_FILE_VERSION", "DATA_FILE_VERSION = 1", 0,
     "DATA_FILE_VERSION: expected a string of three digits such as \"001\", found 1"),
    ("DATA_FILE_VERSION", 'DATA_FILE_VERSION = "1"', 0,
     "DATA_FILE_VERSION: expected a string of three digits such as \"001\", found '1'"),
    ("ALTITUDE_INSTRUMENT", 'ALTITUDE_INSTRUMENT = "650 m"', 0,
     "ALTITUDE_INSTRUMENT: expected a number of metres above sea level from -500 to 9000, "
     "found '650 m'"),
    ("ALTITUDE_INSTRUMENT", "ALTITUDE_INSTRUMENT = 65000", 0,
     "ALTITUDE_INSTRUMENT: expected a number of metres above sea level from -500 to 9000, "
     "found 65000"),
    ("ALTITUDE_INSTRUMENT", "ALTITUDE_INSTRUMENT = true", 0,
     "ALTITUDE_INSTRUMENT: expected a number of metres above sea level from -500 to 9000, "
     "found True"),
    ("DATA_LOCATION", 'DATA_LOCATION = "Haute Provence"', 0,
     "DATA_LOCATION: expected a site name of letters, digits, dots and dashes (such as "
     "\"HAUTE.PROVENCE\"), optionally \";\"-followed by more, found 'Haute Provence'"),
    ("DATA_QUALITY", "DATA_QUALITY = [\"good\"]", 0,
     "DATA_QUALITY: expected a non-empty string, found ['good']"),
    ("DATA_QUALITY", 'DATA_QUALITY = ["' + "x" * 300 + '"]', 0,
     "DATA_QUALITY: expected a non-empty string, found ['" + "x" * 88 + "... (304 characters)"),
    # Tables: the attributes are the file's own keys, each on its line
    ("PI_NAME", '[DO_ADDRESS]\nPI_NAME = "Lefevre;Claire"', 0,
     f"DO_ADDRESS: expected a non-empty string, found {TABLE}"),
    ("DO_NAME", 'DO_NAME.surname = "Martin"', 0,
     f"DO_NAME: expected a string \"Surname;Given name\" (one \";\"), found {TABLE}"),
    ("DS_ADDRESS", 'DS_ADDRESS = {street = "Avenue des Etoiles 12"}', 0,
     f"DS_ADDRESS: expected a non-empty string, found {TABLE}"),
    ("FILE_DOI", '[GEOMS]\nFILE_DOI = ""', 0,
     "unknown key 'GEOMS': expected one of the GEOMS attributes the group gives "
     "(see 'no2avk.py geoms-template')"),
    # Not TOML
    ("PI_NAME", 'PI_NAME = "unclosed', 0, "column 20: expected TOML (illegal character '\\n')"),
    ("PI_NAME", 'PI_NAME = "Lefevre;Claire"\nPI_NAME = "Martin;Paul"', 1,
     "column 24: expected TOML (cannot overwrite a value)"),
]


@pytest.mark.parametrize("key, line, offset, expected", BAD,
                         ids=[f"{k}-{i}" for i, (k, _, _, _) in enumerate(BAD)])
def test_bad_metadata_is_one_error_naming_file_line_and_key(tmp_path, key, line, offset,
                                                            expected):
    base = example()
    path, error = refused(tmp_path, replace(base, key, line))
    where = path if offset is None else f"{path}:{key_lines(base)[key][0] + offset}"
    assert str(error) == f"{where}: {expected}"


# Values near a fault that are good as they stand.
GOOD = [
    ("PI_NAME", "Van Roozendael;Michel"),
    ("PI_EMAIL", "claire@myexample.org"),
    ("DO_EMAIL", "paul@example.org.uk"),
    ("DATA_CAVEATS", "Days with SZA < 90 and > 80 left out"),
    ("DATA_CAVEATS", "~1% bias against the SAOZ; see the report"),
    ("ALTITUDE_INSTRUMENT", 650),
    ("ALTITUDE_INSTRUMENT", -12.5),
]


@pytest.mark.parametrize("key, value", GOOD)
def test_values_close_to_a_fault_are_read_as_given(tmp_path, key, value):
    shown = f'"{value}"' if isinstance(value, str) else repr(value)
    path = tmp_path / "meta.toml"
    path.write_text(replace(example(), key, f"{key} = {shown}"))
    meta = read_metadata(path)
    assert meta[key] == value and type(meta[key]) is (float if key.startswith("ALT") else str)


def test_a_file_that_is_not_utf8_names_its_line(tmp_path):
    path = tmp_path / "meta.toml"
    path.write_bytes(example().encode() + b'X = "\xe9"\n')
    with pytest.raises(MetadataError, match=r":\d+: expected UTF-8 text \(TOML\), found the "
                                            r"byte 0xE9"):
        read_metadata(path)
