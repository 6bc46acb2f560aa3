# The desktop icon that start-up copies to where the desktop entry's Icon=
# points: drawn at build time with the main font.
qg_add_generator(gen_icon
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_icon.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/quilgrove.png
  ARGS ${QG_MAIN_FONT} assets/quilgrove.png
  LIBS PkgConfig::QGDEPS)
