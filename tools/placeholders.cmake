# Placeholder images of assets that failed to download, generated at build time.
qg_add_generator(qg_placeholders
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_placeholders.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/images/deleted.png
  ARGS assets
  LIBS PkgConfig::QGDEPS)
