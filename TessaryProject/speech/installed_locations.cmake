# Where an installation keeps the speech programs and models, relative to its resources folder
# (<prefix>/<libexec>/tessary): the one table that both the install rules and the application's lookup read
# (the lookup through the header generated from installed_locations.hpp.in).
set(TESSARY_RESOURCES_DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tessary)
set(TESSARY_INSTALLED_SPEECH_HELPER bin/tessary-speech)
set(TESSARY_INSTALLED_SPEECH_FALLBACK_HELPER bin/tessary-speech-raviror)
set(TESSARY_INSTALLED_SPEECH_BUILTIN_HELPER bin/tessary-speech-english)
set(TESSARY_INSTALLED_SPEECH_MODEL parakeet-ultra)
set(TESSARY_INSTALLED_SPEECH_FALLBACK_MODEL raviror.vesk)
set(TESSARY_INSTALLED_NORMALIZER tessary-normalize-transcript)

# tessary_install_resource(<target> <table entry>): installs the program at its place in the table; the
# target's file name must be the entry's last part.
function(tessary_install_resource target entry)
    cmake_path(GET entry PARENT_PATH folder)
    cmake_path(GET entry FILENAME name)
    if(NOT name STREQUAL target)
        message(FATAL_ERROR "${target} is installed as ${entry}: the names differ")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${TESSARY_RESOURCES_DESTINATION}/${folder} COMPONENT speech)
endfunction()
