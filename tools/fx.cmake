# The explosion sprite atlas (2 x 2 cells), generated at build time.
qg_add_generator(qg_fxgen
  SOURCES ${CMAKE_SOURCE_DIR}/tools/fxgen.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/fx/explosion.png
  ARGS assets/fx/explosion.png
  LIBS PkgConfig::QGDEPS)
