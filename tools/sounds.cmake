# The built-in sound effects, synthesised at build time into assets/sounds/.
set(QG_SOUND_NAMES jump land footsteps explosion chat rocket tick dead)
set(QG_SOUND_FILES)
foreach(s ${QG_SOUND_NAMES})
  list(APPEND QG_SOUND_FILES ${CMAKE_SOURCE_DIR}/assets/sounds/${s}.ogg)
endforeach()
qg_add_generator(gen_sounds
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_sounds.cpp
  OUTPUTS ${QG_SOUND_FILES}
  ARGS assets/sounds
  LIBS PkgConfig::QGDEPS)
