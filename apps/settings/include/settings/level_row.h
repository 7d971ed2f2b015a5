#pragma once
// A level slider with its percentage beside it, and the percentage text of a level: shared by
// the panes that set levels (Sound's volumes, Displays' brightness).

#include <memory>
#include <optional>
#include <string>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/slider.h"

namespace settings {

// A level a service reports in single precision as the double of the same shortest decimal, so
// a level set to 0.37 reads back as 0.37 (not 0.3700000047683716).
double decimal_level(float level);

// A level of 0 to 1 in whole percent, rounded half away from zero ("37" for 0.37).
std::string percentage_text(double level);

// A slider with its percentage to the right. The percentage is the slider's own value, read
// after every sync and every event, so the two never disagree.
class LevelRow final : public vyrn_ui::widget::Row {
  public:
    explicit LevelRow(std::unique_ptr<vyrn_ui::widget::Slider> slider);
    static std::unique_ptr<LevelRow> new_(std::unique_ptr<vyrn_ui::widget::Slider> slider) {
        return std::make_unique<LevelRow>(std::move(slider));
    }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;

  private:
    void show_value();
    vyrn_ui::widget::Slider* slider_;
    vyrn_ui::widget::Text* value_;
};

// A slider from 0 to 1 with its document key, id and accessible name, bound to its action
// (always published: `message` names the broken promise when it is not), with its percentage.
std::unique_ptr<LevelRow> level_row(double value, std::string key, std::string id,
                                    std::string label,
                                    std::optional<vyrn_actions::ActionBinding<double>> binding,
                                    const char* message);

}  // namespace settings
