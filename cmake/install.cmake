# What cmake --install puts in place, and the Debian packages CPack makes of
# it. Components: mdbtool (the tool, its manual page and notes), jet (the
# shared engine with its headers, CMake package and pkg-config file), odbc
# (the driver, when it is built) and program (tarnlow, only when asked).
include(CMakePackageConfigHelpers)

install(TARGETS mdbtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mdbtool)
install(FILES doc/mdbtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT mdbtool)
install(FILES doc/mdbtool.md README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mdbtool COMPONENT mdbtool)

if(TARNLOW_INSTALL_PROGRAM)
  install(TARGETS tarnlow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()

# The public headers: the reading and writing API and what it includes. The
# engine's other internals stay out. CI compiles each installed header on its
# own, so a header missing from this list fails there.
set(TARNLOW_PUBLIC_HEADERS
  jet/database.h jet/index.h jet/table_writer.h jet/database_creator.h jet/index_check.h
  jet/system_tables.h jet/relationships.h
  jet/format/byte_reader.h jet/format/catalog.h jet/format/data_page.h jet/format/errors.h
  jet/format/header.h jet/format/page_io.h jet/format/properties.h jet/format/row_codec.h
  jet/format/row_locator.h jet/format/table_def.h jet/format/value.h
  jet/format/write_ahead_log.h
  jet/index/collation.h jet/index/index_cursor.h jet/index/index_key.h jet/index/index_page.h
  jet/index/index_page_view.h jet/index/index_tree.h
  jet/expr/expression.h jet/expr/table_rules.h
  jet/write/index_maintenance.h jet/write/write_unit.h
  platform/random_access_file.h platform/status.h)
set(TARNLOW_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tarnlow)
foreach(header ${TARNLOW_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${TARNLOW_HEADER_DIR}/${folder} COMPONENT jet)
endforeach()
install(FILES ${TARNLOW_GENERATED_INCLUDE}/jet/version.h DESTINATION ${TARNLOW_HEADER_DIR}/jet
  COMPONENT jet)

install(TARGETS tarnlowjet EXPORT TarnlowTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT jet NAMELINK_COMPONENT jet)
set(TARNLOW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnlow)
install(EXPORT TarnlowTargets NAMESPACE Tarnlow:: DESTINATION ${TARNLOW_CMAKE_DIR} COMPONENT jet)
configure_package_config_file(packaging/TarnlowConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TarnlowConfig.cmake INSTALL_DESTINATION ${TARNLOW_CMAKE_DIR})
# The same promise as the SONAME's (doc/versions.md).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TARNLOW_COMPATIBILITY SameMinorVersion)
else()
  set(TARNLOW_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TarnlowConfigVersion.cmake
  COMPATIBILITY ${TARNLOW_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/packaging/TarnlowConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/TarnlowConfigVersion.cmake
  DESTINATION ${TARNLOW_CMAKE_DIR} COMPONENT jet)

# pkg-config: the prefix is found from where the file lies, so the same file
# serves /usr, /usr/local and a staging folder.
set(TARNLOW_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TARNLOW_PC_TO_PREFIX /prefix/${TARNLOW_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" TARNLOW_PC_TO_PREFIX "${TARNLOW_PC_TO_PREFIX}")
configure_file(packaging/tarnlowjet.pc.in ${PROJECT_BINARY_DIR}/packaging/tarnlowjet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tarnlowjet.pc DESTINATION ${TARNLOW_PC_DIR}
  COMPONENT jet)
install(FILES src/jet/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtarnlowjet-dev
  RENAME layers.md COMPONENT jet)
install(FILES doc/jet-format.md doc/jet-indexes.md doc/jet-index-maintenance.md doc/jet-write.md
  doc/versions.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtarnlowjet-dev COMPONENT jet)

set(CPACK_COMPONENTS_ALL mdbtool jet)

# The driver's name in odbcinst.ini, as connection texts give it (Driver=...).
set(TARNLOW_ODBC_DRIVER_NAME "Tarnlow" CACHE STRING "The ODBC driver's name in odbcinst.ini")
if(TARGET tarnlowodbc)
  set(TARNLOW_ODBC_DIR ${CMAKE_INSTALL_LIBDIR}/odbc)
  install(TARGETS tarnlowodbc LIBRARY DESTINATION ${TARNLOW_ODBC_DIR} COMPONENT odbc
    NAMELINK_SKIP)
  # The package registers the driver with odbcinst where dpkg put it.
  set(TARNLOW_ODBC_DRIVER_PATH
    /usr/${TARNLOW_ODBC_DIR}/$<TARGET_FILE_NAME:tarnlowodbc>)
  foreach(script postinst prerm)
    file(READ packaging/odbc/${script}.in text)
    string(CONFIGURE "${text}" text @ONLY)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/odbc/${script} CONTENT "${text}"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endforeach()
  list(APPEND CPACK_COMPONENTS_ALL odbc)
  set(CPACK_DEBIAN_ODBC_PACKAGE_NAME odbc-tarnlow)
  set(CPACK_DEBIAN_ODBC_PACKAGE_DEPENDS odbcinst)
  set(CPACK_DEBIAN_ODBC_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_ODBC_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/odbc/postinst ${PROJECT_BINARY_DIR}/packaging/odbc/prerm)
  set(CPACK_DEBIAN_ODBC_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_ODBC_DESCRIPTION
    "ODBC driver for Access (Jet 4) database files\nReads and writes .mdb files for any ODBC client (pyodbc, isql, ...).\nIt registers itself with odbcinst, as ${TARNLOW_ODBC_DRIVER_NAME}.")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(TARNLOW_PACKAGE_MAINTAINER "Tarnlow developers <tarnlow@localhost>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNLOW_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MDBTOOL_PACKAGE_NAME mdbtool)
set(CPACK_DEBIAN_MDBTOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_MDBTOOL_DESCRIPTION
  "Command-line tool for Access (Jet 4) database files\nLists tables, prints schemas, exports CSV, checks indexes, imports CSV and creates\nnew .mdb files, with its own engine.")
set(CPACK_DEBIAN_JET_PACKAGE_NAME libtarnlowjet-dev)
set(CPACK_DEBIAN_JET_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_JET_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_JET_DESCRIPTION
  "Access (Jet 4) database engine: shared library and headers\nOpen, read, write and create .mdb files from C++20; with a CMake package\n(find_package(Tarnlow), target Tarnlow::jet) and a pkg-config file (tarnlowjet).")
include(CPack)
