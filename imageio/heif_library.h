// libheif, opened on the first HEIF or AVIF file: loaded at start, it and
// the AV1 and HEVC encoders under it cost every run of the command
// milliseconds. Private to imageio.
#pragma once

#include <libheif/heif.h>

#include <string>
#include <string_view>

namespace monocolor {

// The functions heif_file.cpp calls, each by its own name.
#define MONOCOLOR_HEIF_FUNCTIONS(X)                       \
  X(heif_context_add_XMP_metadata)                        \
  X(heif_context_add_exif_metadata)                       \
  X(heif_context_alloc)                                   \
  X(heif_context_encode_image)                            \
  X(heif_context_free)                                    \
  X(heif_context_get_encoder_for_format)                  \
  X(heif_context_get_number_of_top_level_images)          \
  X(heif_context_get_primary_image_handle)                \
  X(heif_context_read_from_memory_without_copy)           \
  X(heif_context_set_max_decoding_threads)                \
  X(heif_context_set_maximum_image_size_limit)            \
  X(heif_context_write)                                   \
  X(heif_decode_image)                                    \
  X(heif_decoding_options_alloc)                          \
  X(heif_decoding_options_free)                           \
  X(heif_encoder_release)                                 \
  X(heif_encoder_set_lossless)                            \
  X(heif_encoder_set_lossy_quality)                       \
  X(heif_encoder_set_parameter_integer)                   \
  X(heif_encoder_set_parameter_string)                    \
  X(heif_encoding_options_alloc)                          \
  X(heif_encoding_options_free)                           \
  X(heif_image_add_decoding_warning)                      \
  X(heif_image_add_plane)                                 \
  X(heif_image_create)                                    \
  X(heif_image_get_height)                                \
  X(heif_image_get_plane)                                 \
  X(heif_image_get_plane_readonly)                        \
  X(heif_image_get_width)                                 \
  X(heif_image_handle_get_color_profile_type)             \
  X(heif_image_handle_get_height)                         \
  X(heif_image_handle_get_list_of_metadata_block_IDs)     \
  X(heif_image_handle_get_luma_bits_per_pixel)            \
  X(heif_image_handle_get_metadata)                       \
  X(heif_image_handle_get_metadata_content_type)          \
  X(heif_image_handle_get_metadata_size)                  \
  X(heif_image_handle_get_metadata_type)                  \
  X(heif_image_handle_get_number_of_metadata_blocks)      \
  X(heif_image_handle_get_raw_color_profile)              \
  X(heif_image_handle_get_raw_color_profile_size)         \
  X(heif_image_handle_get_width)                          \
  X(heif_image_handle_has_alpha_channel)                  \
  X(heif_image_handle_release)                            \
  X(heif_image_release)                                   \
  X(heif_image_set_nclx_color_profile)                    \
  X(heif_image_set_raw_color_profile)                     \
  X(heif_nclx_color_profile_alloc)                        \
  X(heif_nclx_color_profile_free)                         \
  X(heif_nclx_color_profile_set_color_primaries)          \
  X(heif_nclx_color_profile_set_matrix_coefficients)      \
  X(heif_nclx_color_profile_set_transfer_characteristics) \
  X(heif_register_decoder)

struct HeifLibrary {
#define MONOCOLOR_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
  MONOCOLOR_HEIF_FUNCTIONS(MONOCOLOR_HEIF_MEMBER)
#undef MONOCOLOR_HEIF_MEMBER
};

// libheif by the name this was built against, opened once for every caller
// and kept, as the loader would keep it; nullptr, with why for a file of the
// format labelled, when it cannot be opened or lacks a function.
const HeifLibrary* Heif(std::string_view label, std::string& error);

}  // namespace monocolor
