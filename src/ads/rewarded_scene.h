#pragma once
// RewardedScene: a rewarded video behind a button. Request asks the network
// for a video and shows the waiting panel; the answer is shown at once; a
// video watched to its end credits 200 gold (when riward) and may load the
// scene with build index 2 (when loado).
//
// The network's callbacks arrive on its own thread and only write into the
// locked table sc, always in its add-if-absent form; the per-frame step reads
// sc on the main thread and does everything else. A reward counts only with a
// reward token that checks out for the video shown, once per view.

#include <string>

#include "engine/scene_object.h"
#include "table/bin_dict.h"

namespace ads {

inline constexpr int32_t kRewardGold = 200;

class RewardedScene : public engine::Component {
  VANTOREL_COMPONENT(RewardedScene)
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void update() override;
  void onDestroy() override;

  /// Shows the waiting panel and requests a rewarded video for ZONE_ID.
  void Request();
  /// Asks the network to show the video of the last answer ("respid").
  void Show();

  BinDict sc;           ///< mailbox table between the network's callbacks and the per-frame step
  std::string ZONE_ID;  ///< empty: the rewarded zone of the advert settings
  engine::Ref<engine::SceneObject> panelload;
  engine::Ref<engine::SceneObject> panelreward;
  engine::Ref<engine::SceneObject> panelerror;
  bool loado = false;  ///< after a reward, load the scene of build index 2
  bool riward = true;  ///< after a reward, credit 200 gold
  /// Where the waiting, reward and error boxes stand (their top left corner
  /// on the canvas), so that each scene puts them clear of its own panels;
  /// negative: where the template has them.
  float boxX = -1, boxY = -1;

 private:
  // What a callback needs of this component, alive for as long as a callback may come.
  struct Inbox;
  std::shared_ptr<Inbox> inbox_;
};

}  // namespace ads
