# The Python companion (tools/no2avk.py) and the man page: install rules, and
# the companion's tests. Include after include(CTest) so that BUILD_TESTING is
# known.

include(GNUInstallDirs)

set(NO2AVK_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# The companion's shebang names Debian's interpreter, whose numpy, xarray,
# matplotlib and netCDF4 come from apt; another interpreter can be set here.
set(NO2AVK_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python 3 interpreter for the tests of tools/no2avk.py")

# The companion's package goes where Debian's python3 looks for packages of
# a local prefix (/usr/local/lib/python3.X/dist-packages), with a dist-info
# whose entry points make xarray find its backend (engine="no2avk").
execute_process(
  COMMAND ${NO2AVK_PYTHON} -c "import sys; print('lib/python%d.%d/dist-packages' % sys.version_info[:2])"
  OUTPUT_VARIABLE NO2AVK_PYTHON_SITE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE NO2AVK_PYTHON_FOUND)
if(NOT NO2AVK_PYTHON_FOUND EQUAL 0)
  set(NO2AVK_PYTHON_SITE lib/python3/dist-packages)
endif()
set(NO2AVK_PYTHON_INSTALL_DIR ${NO2AVK_PYTHON_SITE} CACHE STRING
    "Folder, relative to the prefix, for the companion's Python package")
# The folder's modules as they are when installing: a module added since
# CMake last ran is installed too.
install(DIRECTORY ${NO2AVK_SOURCE_ROOT}/python/no2avk
        DESTINATION ${NO2AVK_PYTHON_INSTALL_DIR} COMPONENT companion
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
set(NO2AVK_DIST_INFO ${CMAKE_CURRENT_BINARY_DIR}/python/no2avk-${PROJECT_VERSION}.dist-info)
configure_file(${NO2AVK_SOURCE_ROOT}/python/dist-info/METADATA.in ${NO2AVK_DIST_INFO}/METADATA
               @ONLY)
configure_file(${NO2AVK_SOURCE_ROOT}/python/dist-info/entry_points.txt
               ${NO2AVK_DIST_INFO}/entry_points.txt COPYONLY)
file(WRITE ${NO2AVK_DIST_INFO}/INSTALLER "cmake\n")
install(DIRECTORY ${NO2AVK_DIST_INFO}
        DESTINATION ${NO2AVK_PYTHON_INSTALL_DIR} COMPONENT companion)

# Installed beside the C++ tool under its own name, so that `no2avk` stays the
# batch tool and `no2avk.py` is the companion the man page points to. The
# installed copy looks for the package where it was installed.
file(RELATIVE_PATH NO2AVK_BIN_TO_PACKAGE ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${NO2AVK_PYTHON_INSTALL_DIR})
file(READ ${NO2AVK_SOURCE_ROOT}/tools/no2avk.py NO2AVK_LAUNCHER)
string(REPLACE [[_PACKAGE_PARENTS = ("../python",)]]
       "_PACKAGE_PARENTS = (\"${NO2AVK_BIN_TO_PACKAGE}\",)" NO2AVK_LAUNCHER "${NO2AVK_LAUNCHER}")
if(NOT NO2AVK_LAUNCHER MATCHES "${NO2AVK_BIN_TO_PACKAGE}")
  message(FATAL_ERROR "tools/no2avk.py: no _PACKAGE_PARENTS line for the installed copy")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/no2avk.py "${NO2AVK_LAUNCHER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NO2AVK_SOURCE_ROOT}/tools/no2avk.py)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/python/no2avk.py
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT companion)
install(FILES ${NO2AVK_SOURCE_ROOT}/man/no2avk.1 ${NO2AVK_SOURCE_ROOT}/man/no2avk.py.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

option(NO2AVK_PYTHON_TESTS "Run the tests of the Python companion" ON)

if(BUILD_TESTING AND NOT NO2AVK_PYTHON_TESTS)
  message(STATUS "The Python companion's tests are off (NO2AVK_PYTHON_TESTS=OFF)")
elseif(BUILD_TESTING)
  # Checked when the tests run, not when CMake runs, so that a package
  # installed since is found. A missing module fails this test with the
  # packages to install; the companion's tests then do not run and count as
  # failed, so a run without them is never green.
  add_test(NAME python_modules
           COMMAND ${NO2AVK_PYTHON} ${NO2AVK_SOURCE_ROOT}/tests/python/check_modules.py)
  set_tests_properties(python_modules PROPERTIES FIXTURES_SETUP python_modules)

  # The test files that need real runs of the tool: run_on_example.sh runs
  # them on generated stations, against the companion as installed.
  set(NO2AVK_TOOL_RUN_TESTS test_example.py test_installed.py test_delivery.py test_tool_runs.py)
  set(NO2AVK_PYTHON_TEST_DIR ${NO2AVK_SOURCE_ROOT}/tests/python)
  # Every other test file is an entry of its own, so that ctest -j runs them
  # side by side with the C++ tests; a test file added later joins at the
  # next build. Each has a pytest folder of its own in the build, made
  # afresh at each run.
  file(GLOB NO2AVK_PYTHON_TEST_FILES CONFIGURE_DEPENDS ${NO2AVK_PYTHON_TEST_DIR}/test_*.py)
  set(NO2AVK_PYTHON_FILE_TESTS)
  foreach(test_file IN LISTS NO2AVK_PYTHON_TEST_FILES)
    get_filename_component(test_name ${test_file} NAME)
    if(test_name IN_LIST NO2AVK_TOOL_RUN_TESTS)
      continue()
    endif()
    get_filename_component(test_stem ${test_file} NAME_WE)
    add_test(NAME python_companion.${test_stem}
             COMMAND ${NO2AVK_PYTHON} -m pytest -q ${test_file}
                     --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-${test_stem})
    list(APPEND NO2AVK_PYTHON_FILE_TESTS python_companion.${test_stem})
  endforeach()

  # The docstring examples of every module of the package as it is when the
  # tests run; the tests' conftest, loaded as a plugin, gives them a folder
  # of their own and a station's result files in it.
  add_test(NAME python_companion.doctest
           COMMAND ${NO2AVK_PYTHON} -m pytest -q -c ${NO2AVK_PYTHON_TEST_DIR}/pytest.ini
                   -p conftest --doctest-modules ${NO2AVK_SOURCE_ROOT}/python/no2avk
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-doctest)

  # The companion's tests run no C++ code: make tsan leaves them out by
  # this label.
  set_tests_properties(${NO2AVK_PYTHON_FILE_TESTS} python_companion.doctest PROPERTIES
    LABELS companion_only)

  # The companion, as installed, on the result files of real runs of the tool.
  add_test(NAME python_companion_on_example
           COMMAND bash ${NO2AVK_PYTHON_TEST_DIR}/run_on_example.sh
                   $<TARGET_FILE:no2avk_make_example> $<TARGET_FILE:no2avk>
                   ${CMAKE_CURRENT_BINARY_DIR}/python-example ${NO2AVK_PYTHON}
                   ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${NO2AVK_TOOL_RUN_TESTS})
  # Headless, and no byte code written into the source tree.
  set(NO2AVK_PYTHON_TEST_ENVIRONMENT MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1)
  set_tests_properties(${NO2AVK_PYTHON_FILE_TESTS} python_companion_on_example PROPERTIES
    FIXTURES_REQUIRED python_modules
    ENVIRONMENT "${NO2AVK_PYTHON_TEST_ENVIRONMENT}")
  # -p conftest finds the tests' conftest on this path.
  set_tests_properties(python_companion.doctest PROPERTIES
    FIXTURES_REQUIRED python_modules
    ENVIRONMENT "${NO2AVK_PYTHON_TEST_ENVIRONMENT};PYTHONPATH=${NO2AVK_PYTHON_TEST_DIR}")
endif()
