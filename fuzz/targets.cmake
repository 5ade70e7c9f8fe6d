# Fuzz targets: the code each one needs besides its own file.
set(SETUPKIT_FUZZ_TARGETS decoder loader trailer picture paths manifest lzma solid catalog)
set(FUZZ_LIBS_decoder setupkit_package)
set(FUZZ_LIBS_loader setupkit_package)
set(FUZZ_LIBS_trailer setupkit_rules)
set(FUZZ_SOURCES_picture ${PROJECT_SOURCE_DIR}/ui/PageImage.cpp ${PROJECT_SOURCE_DIR}/tools/pack/Bitmap.cpp)
set(FUZZ_LIBS_picture setupkit_package)
set(FUZZ_LIBS_paths setupkit_engine setupkit_rules)
set(FUZZ_LIBS_manifest setupkit_build)
# The LZMA2 decoder is held to liblzma's raw decoder.
find_package(LibLZMA REQUIRED)
set(FUZZ_LIBS_lzma setupkit_package LibLZMA::LibLZMA)
# Solid packages: the loader's header reader and SolidReader over the stream.
set(FUZZ_LIBS_solid setupkit_package)
# The message-catalog filter: the inverse on any bytes, the round trip.
set(FUZZ_LIBS_catalog setupkit_package)
