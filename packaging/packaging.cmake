# The Debian package, made by `cpack -G DEB` in the build directory from the
# install rules: every program and manual page, the README with the
# copyright and changelog in /usr/share/doc/sensor-pipeline, and, with
# sensor-record, the service that records from a serial port.

install(FILES README.md packaging/copyright packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The service's files name the places they are installed to, known only at
# install time: /usr for the package, any prefix for cmake --install. The
# configuration lives in /etc for the package (/usr), in PREFIX/etc else.
if(TARGET sensor-record)
  install(CODE "
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(SYSCONFDIR /etc)
    else()
      set(SYSCONFDIR \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/sensor-record@.service.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/sensor-record@.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/packaging/sensor-record@.service\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/sysusers.d\" TYPE FILE
         FILES \"${PROJECT_SOURCE_DIR}/packaging/sysusers.conf\" RENAME sensor-pipeline.conf)
    file(INSTALL DESTINATION \"\${SYSCONFDIR}/sensor-pipeline\" TYPE FILE
         FILES \"${PROJECT_SOURCE_DIR}/packaging/sensor-record.conf\")")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/sensor-pipeline/sensor-record.conf\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles
                                         ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
endif()

set(PIPELINE_PACKAGE_CONTACT "The sensor-pipeline developers <sensor-pipeline@example.org>" CACHE STRING
    "The Maintainer of the Debian package")
set(CPACK_PACKAGE_NAME sensor-pipeline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PIPELINE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acquisition and processing pipeline for an eight-channel sensor stream")
set(CPACK_PACKAGE_DESCRIPTION "sensor-pipeline reads frames of 24-bit samples of eight channels from a serial
port or standard input, stamps them with the wall clock, writes them to
numbered raw data files and computes each channel's mean and power per block.
Its tools check a recording, export it to BDF+, mark events, show it live on
a web page, record a whole session in one command, and re-process archives
with GNU parallel or on a Slurm cluster.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the binaries by dpkg-shlibdeps; the helpers that
# some tools run when present are only suggested.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox | gnuplot, python3-mne, parallel, slurm-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debianDocs.cmake)
include(CPack)
