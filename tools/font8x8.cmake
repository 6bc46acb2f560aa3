# The HUD's 8x8 bitmap font atlas, rasterised at build time from the main font.
set(QG_MAIN_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
qg_add_generator(gen_font8x8
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_font8x8.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/textures/font8x8.pgm
  ARGS ${QG_MAIN_FONT} assets/textures/font8x8.pgm
  LIBS PkgConfig::QGDEPS)
