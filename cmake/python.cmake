# The Python companion (tools/no2avk.py) and the man page: install rules, and
# the companion's pytest suite as one CTest test when the interpreter has what
# it needs. Include after include(CTest) so that BUILD_TESTING is known.

include(GNUInstallDirs)

set(NO2AVK_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Installed beside the C++ tool under its own name, so that `no2avk` stays the
# batch tool and `no2avk.py` is the companion the man page points to.
install(PROGRAMS ${NO2AVK_SOURCE_ROOT}/tools/no2avk.py
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${NO2AVK_SOURCE_ROOT}/man/no2avk.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The companion's shebang names Debian's interpreter, whose numpy, xarray,
# matplotlib and netCDF4 come from apt; another interpreter can be set here.
set(NO2AVK_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python 3 interpreter for the tests of tools/no2avk.py")

if(BUILD_TESTING)
  execute_process(
    COMMAND ${NO2AVK_PYTHON} -c "import numpy, xarray, matplotlib, netCDF4, pytest"
    RESULT_VARIABLE NO2AVK_PYTHON_MISSING
    OUTPUT_QUIET ERROR_QUIET)
  if(NO2AVK_PYTHON_MISSING EQUAL 0)
    add_test(NAME python_companion
             COMMAND ${NO2AVK_PYTHON} -m pytest -q ${NO2AVK_SOURCE_ROOT}/tests/python)
    # Headless, and no byte code written into the source tree.
    set_tests_properties(python_companion PROPERTIES
      ENVIRONMENT "MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1")
  else()
    message(STATUS
      "python_companion test skipped: ${NO2AVK_PYTHON} cannot import numpy, xarray, "
      "matplotlib, netCDF4 and pytest. Install them with: apt-get install "
      "python3-numpy python3-xarray python3-matplotlib python3-netcdf4 python3-pytest")
  endif()
endif()

# The companion on the result files of a real run of the tool on the example.
if(BUILD_TESTING AND NO2AVK_PYTHON_MISSING EQUAL 0)
  add_test(NAME python_companion_on_example
           COMMAND bash ${NO2AVK_SOURCE_ROOT}/tests/python/run_on_example.sh
                   $<TARGET_FILE:no2avk_make_example> $<TARGET_FILE:no2avk>
                   ${CMAKE_CURRENT_BINARY_DIR}/python-example ${NO2AVK_PYTHON})
  set_tests_properties(python_companion_on_example PROPERTIES
    ENVIRONMENT "MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1")
endif()
