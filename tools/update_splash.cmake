# The updater's splash picture: the client's name on a dark background, drawn
# at build time with the main font.
qg_add_generator(gen_update_splash
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_update_splash.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/update_splash.png
  ARGS ${QG_MAIN_FONT} assets/update_splash.png
  LIBS PkgConfig::QGDEPS)
