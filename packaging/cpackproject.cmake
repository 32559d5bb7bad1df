# Read by cpack once for each generator, before it installs the project for that package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/productsearch)
  # The install step reads this to put the desktop files in the system's places.
  set(ENV{PL_PACKAGE_DEB} 1)
else()
  set(ENV{PL_PACKAGE_DEB} "")
endif()
