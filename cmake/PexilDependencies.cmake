# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)

# Boost: Asio and Beast are header-only; Boost.URL is a compiled library.
find_package(Boost 1.81 REQUIRED COMPONENTS url)
add_library(pexil_boost_asio INTERFACE)
target_link_libraries(pexil_boost_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(pexil_boost_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(Pexil::asio ALIAS pexil_boost_asio)
