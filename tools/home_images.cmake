# The home and status screens' pictures (card placeholder, logo, check boxes,
# loading background), generated at build time.
qg_add_generator(qg_home_images
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_home_images.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/placeholder.png ${CMAKE_SOURCE_DIR}/assets/quilgrove_logo.png
          ${CMAKE_SOURCE_DIR}/assets/checked.png ${CMAKE_SOURCE_DIR}/assets/unchecked.png
          ${CMAKE_SOURCE_DIR}/assets/load_bg.png
  ARGS assets
  LIBS PkgConfig::QGDEPS)
