# The guest picture a guest's local character wears (start-up loads it as a
# local asset), drawn at build time.
qg_add_generator(gen_guest_avatar
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_guest_avatar.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/guestavatar.png
  ARGS assets/guestavatar.png
  LIBS PkgConfig::QGDEPS)
