# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS; CPACK_PACKAGE_FILES
# names them). libpelmora1 needs no maintainer scripts: dpkg's ldconfig trigger (triggers)
# refreshes the loader's cache. cpack writes a postinst and a postrm calling ldconfig into
# every package with a shared library unless the package brings its own, so libpelmora1 is
# given empty ones (postinst, postrm here), which are taken out of the made package here.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libpelmora1_.*\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${tree}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not pack ${deb} again")
  endif()
endforeach()
