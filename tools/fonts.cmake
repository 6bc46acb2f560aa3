# Fonts copied at build time from the system's font packages (never committed):
# the main face and the fallback faces the text module reads from assets/.
set(QG_FONT_COPIES
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf=font.ttf
  /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf=fonts/NotoColorEmoji.ttf
  /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf=fonts/NotoSans-Regular.ttf
  /usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf=fonts/NotoSansSymbols2-Regular.ttf
  /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf=fonts/NotoEmoji-Regular.ttf
  /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf=fonts/DroidSansFallback.ttf)
set(QG_FONT_OUTPUTS)
foreach(pair ${QG_FONT_COPIES})
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  set(out ${CMAKE_SOURCE_DIR}/assets/${to})
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} is missing: run scripts/install-deps.sh")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/assets/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${from} ${out}
    DEPENDS ${from}
    COMMENT "Copying font ${to}")
  list(APPEND QG_FONT_OUTPUTS ${out})
endforeach()
add_custom_target(qg_fonts DEPENDS ${QG_FONT_OUTPUTS})
add_dependencies(qg_assets qg_fonts)
