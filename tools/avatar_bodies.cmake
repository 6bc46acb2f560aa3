# The two avatar body templates (legacy and new), written at build time into assets/.
qg_add_generator(gen_avatar_bodies
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_avatar_bodies.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/avatar.obj ${CMAKE_SOURCE_DIR}/assets/new.obj
  ARGS assets)
