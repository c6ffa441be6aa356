# What `cmake --install` puts where.
include(GNUInstallDirs)
install(TARGETS jotline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
