# What `cmake --install` puts where, and the Debian packages `cpack -G DEB` makes of it.
#
# Components (one Debian package each):
#   library       libtelvor.so.N (the library with its versioned SONAME)
#   development   telvor/telvor.h, libtelvor.so, telvor.pc, the CMake package telvor::telvor
#   tools         kl40ctl, kl40sim and the Wireshark dissector kl40.lua
#   configurator  kl40cfg with its desktop entry (when the build has Qt)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KL40_TELVOR_SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(telvor PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${KL40_TELVOR_SOVERSION})
target_include_directories(telvor INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS telvor EXPORT telvorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/telvor/api/telvor.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/telvor COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder, so an extracted package works too.
file(RELATIVE_PATH KL40_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/telvor.pc.in ${PROJECT_BINARY_DIR}/telvor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/telvor.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(KL40_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/telvor)
install(EXPORT telvorTargets NAMESPACE telvor:: DESTINATION ${KL40_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/telvorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/telvorConfig.cmake INSTALL_DESTINATION ${KL40_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/telvorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/telvorConfig.cmake ${PROJECT_BINARY_DIR}/telvorConfigVersion.cmake
  DESTINATION ${KL40_CMAKE_DIR} COMPONENT development)

install(TARGETS kl40ctl kl40sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# Wireshark loads Lua dissectors from its global plugin folder.
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/kl40.lua
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT tools)

if(TARGET kl40cfg)
  install(TARGETS kl40cfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT configurator)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/install/kl40cfg.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT configurator)
endif()

# Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kl40)
set(CPACK_PACKAGE_VENDOR "KL40 project")
set(CPACK_PACKAGE_CONTACT "KL40 project <kl40@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KL40 alarm-transmission device: library, tools and configurator")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtelvor${KL40_TELVOR_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "KL40 communication library libtelvor")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtelvor-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "KL40 communication library: header, pkg-config file and CMake package")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kl40-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "KL40 command line (kl40ctl), simulated device (kl40sim) and Wireshark dissector")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "tshark | wireshark")
if(TARGET kl40cfg)
  list(APPEND CPACK_COMPONENTS_ALL configurator)
  set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME kl40cfg)
  set(CPACK_COMPONENT_CONFIGURATOR_DESCRIPTION "KL40 configurator (Qt)")
  # It loads the library at run time, so shlibdeps cannot see that dependency.
  set(CPACK_COMPONENT_CONFIGURATOR_DEPENDS library)
  set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "fonts-liberation2")
endif()
include(CPack)
