"""The version of no2avk, the tool and this package alike: CMakeLists.txt
reads it from this line for the tool's --version."""

VERSION = "1.0.0"
