# Builds the kit's resource bundle from the pinned icon package at configure time:
#   ${CMAKE_BINARY_DIR}/QuorvelUI_QuorvelUI.bundle/Icons/{manifest.json, adwaita/*.svg, adwaita/COPYRIGHT}
# Each SVG is copied from the installed package only after its size and SHA-256 match the catalogue, so a different
# package version fails the build here instead of drawing unchecked files. The program finds the bundle next to
# itself or one folder up (the build tree) or in ../share/tessary (the install tree).
set(quorvel_catalog ${CMAKE_CURRENT_SOURCE_DIR}/resources/Icons/manifest.json)
set(quorvel_theme /usr/share/icons/Adwaita)
set(QUORVEL_ICON_BUNDLE ${CMAKE_BINARY_DIR}/QuorvelUI_QuorvelUI.bundle)
set(quorvel_icons ${QUORVEL_ICON_BUNDLE}/Icons)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quorvel_catalog})

file(READ ${quorvel_catalog} quorvel_catalog_text)
file(REMOVE_RECURSE ${QUORVEL_ICON_BUNDLE})
file(MAKE_DIRECTORY ${quorvel_icons}/adwaita)
configure_file(${quorvel_catalog} ${quorvel_icons}/manifest.json COPYONLY)

function(quorvel_copy_checked list_name)
    string(JSON count LENGTH "${quorvel_catalog_text}" ${list_name})
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON file GET "${quorvel_catalog_text}" ${list_name} ${i} file)
        string(JSON upstream GET "${quorvel_catalog_text}" ${list_name} ${i} upstreamPath)
        string(JSON want_size GET "${quorvel_catalog_text}" ${list_name} ${i} byteCount)
        string(JSON want_sha GET "${quorvel_catalog_text}" ${list_name} ${i} sha256)
        if(IS_ABSOLUTE ${upstream})
            set(from ${upstream})
        else()
            set(from ${quorvel_theme}/${upstream})
        endif()
        if(NOT EXISTS ${from})
            message(FATAL_ERROR "icon bundle: ${from} is missing; run scripts/install-deps (adwaita-icon-theme)")
        endif()
        file(SIZE ${from} size)
        file(SHA256 ${from} sha)
        if(NOT size EQUAL want_size OR NOT sha STREQUAL want_sha)
            message(FATAL_ERROR "icon bundle: ${from} differs from the pinned catalogue "
                "(${size} bytes, sha256 ${sha}); the icon package is not the pinned version")
        endif()
        configure_file(${from} ${quorvel_icons}/${file} COPYONLY)
    endforeach()
endfunction()
quorvel_copy_checked(icons)
quorvel_copy_checked(notices)

install(DIRECTORY ${QUORVEL_ICON_BUNDLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/tessary)
