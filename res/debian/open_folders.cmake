# Run by cpack on the staged files before it packs them. cpack creates the
# staged folders with the umask of whoever builds, and dpkg gives a folder it
# creates the mode the package holds: under a umask of 077 the icons, the
# completion and the manual page would sit in folders only root can open.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                       WORLD_EXECUTE)
  endif()
endforeach()
