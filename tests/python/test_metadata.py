"""The metadata file of the GEOMS export: the printed template reads back,
and every bad file is one line naming the file, the line and the key."""

import pytest

from no2avk.metadata import KEYS, MetadataError, read_metadata, template




def test_template_reads_back_with_every_key_and_a_float_altitude(tmp_path):
    path = tmp_path / "meta.toml"
    path.write_text(template())
    meta = read_metadata(path)
    assert set(meta) == set(KEYS)
    assert meta["DATA_SOURCE"] == "UVVIS.DOAS.ZENITH.NO2_ACRONYM001"
    assert meta["ALTITUDE_INSTRUMENT"] == 650.0 and isinstance(meta["ALTITUDE_INSTRUMENT"], float)
    assert meta["FILE_DOI"] == ""


def replace(text, key, line):
    """The template with the line of `key` replaced by `line` (None: removed)."""
    out = []
    for old in text.splitlines():
        if old.startswith(key + " ="):
            if line is not None:
                out.append(line)
        else:
            out.append(old)
    return "\n".join(out) + "\n"


def line_of(text, key):
    return next(i for i, l in enumerate(text.splitlines(), 1) if l.startswith(key + " ="))


# (key, its new line or None to drop it, expected message after "FILE[:LINE]: ")
BAD = [
    ("PI_EMAIL", None, "missing key PI_EMAIL: expected PI_EMAIL = an e-mail address"),
    ("DATA_SOURCE", 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.O3_IASB001"',
     "DATA_SOURCE: expected a string \"UVVIS.DOAS.ZENITH.NO2_<affiliation acronym><three "
     "digits>\""),
    ("DATA_SOURCE", 'DATA_SOURCE = "UVVIS.DOAS.ZENITH.NO2_IASB01"', "DATA_SOURCE: expected"),
    ("DATA_FILE_VERSION", "DATA_FILE_VERSION = 1",
     "DATA_FILE_VERSION: expected a string of three digits such as \"001\", found 1"),
    ("DATA_FILE_VERSION", 'DATA_FILE_VERSION = "1"', "DATA_FILE_VERSION: expected a string"),
    ("ALTITUDE_INSTRUMENT", 'ALTITUDE_INSTRUMENT = "650 m"',
     "ALTITUDE_INSTRUMENT: expected a number of metres above sea level from -500 to 9000, "
     "found '650 m'"),
    ("ALTITUDE_INSTRUMENT", "ALTITUDE_INSTRUMENT = 65000", "ALTITUDE_INSTRUMENT: expected"),
    ("ALTITUDE_INSTRUMENT", "ALTITUDE_INSTRUMENT = true", "ALTITUDE_INSTRUMENT: expected"),
    ("PI_EMAIL", 'PI_EMAIL = "nobody"', "PI_EMAIL: expected an e-mail address, found 'nobody'"),
    ("PI_NAME", 'PI_NAME = ""', "PI_NAME: expected a non-empty string, found ''"),
    ("PI_NAME", 'PI_NAME = "A\\nB"', "PI_NAME: expected a non-empty string"),
    ("DATA_LOCATION", 'DATA_LOCATION = "Haute Provence"', "DATA_LOCATION: expected a site name"),
    ("PI_NAME", 'PI_NAMEE = "x"', "unknown key 'PI_NAMEE': expected one of the GEOMS attributes"),
    ("PI_NAME", 'PI_NAME = "unclosed', "expected TOML"),
    ("PI_NAME", 'PI_NAME = "x"\nPI_NAME = "y"', "expected TOML"),
]


@pytest.mark.parametrize("key, line, expected", BAD, ids=[f"bad{i}" for i in range(len(BAD))])
def test_bad_metadata_is_one_error_naming_file_line_and_key(tmp_path, key, line, expected):
    base = template()
    text = replace(base, key, line)
    path = tmp_path / "meta.toml"
    path.write_text(text)
    with pytest.raises(MetadataError) as caught:
        read_metadata(path)
    message = str(caught.value)
    if line is None:
        assert message.startswith(f"{path}: "), message
    else:
        # The line of the offending key (a repeated key: the repeat).
        first = line_of(base, key)
        assert caught.value.line in (first, first + 1), message
        assert message.startswith(f"{path}:{caught.value.line}: "), message
    assert expected in message and "\n" not in message, message


def test_a_file_that_is_not_utf8_names_its_line(tmp_path):
    path = tmp_path / "meta.toml"
    path.write_bytes(template().encode() + b'X = "\xe9"\n')
    with pytest.raises(MetadataError, match=r":\d+: expected UTF-8 text \(TOML\), found the "
                                            r"byte 0xE9"):
        read_metadata(path)
