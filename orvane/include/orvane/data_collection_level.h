#pragma once

namespace orvane {

// How much of the user's behaviour the SDK may record. Written as its number under "dl".
enum class DataCollectionLevel : int {
  DATA_OFF = 0,            // no actions, no tags, session number 1
  DATA_PERFORMANCE = 1,    // session number 1
  DATA_USER_BEHAVIOR = 2,  // everything
};

inline constexpr DataCollectionLevel DEFAULT_DATA_COLLECTION_LEVEL =
    DataCollectionLevel::DATA_USER_BEHAVIOR;

}  // namespace orvane
