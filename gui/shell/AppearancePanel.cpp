/*
 * Lets the user pick a theme, scale the text and make, edit or delete user themes, the last with a
 * colour editor that opens in a call-out box. The panel's controls call the theme store, and
 * appearanceChanged refills them from it, so the store stays the one source of the current
 * appearance. The editor works on its own copies of the colours and switches and previews them
 * through the store after each change to them. A successful save keeps the result; destroying the
 * editor without one cancels the preview. In both components resized computes the rectangles that
 * listTexts and paint use later.
 */
#include "gui/shell/AppearancePanel.h"

#include "gui/shell/LookAndFeel.h"

namespace nemra::gui
{
namespace
{

using P = Palette;

// Edits one theme. It holds no pointer to the panel that opened it, so it can outlive that panel
// while its box is still closing.
class ThemeBuilder final : public juce::Component, public TextSource, private juce::ChangeListener
{
public:
    ThemeBuilder (const theme::Theme& theme, bool edit)
        : tint (theme.tint), accent (theme.accent), signal (theme.signal),
          light (theme.light), highContrast (theme.highContrast),
          title (edit ? "Edit theme" : "New theme"),
          openingName (edit ? theme.name : juce::String())
    {
        setComponentID ("themeBuilder");
        nameField.setText (edit ? theme.name : defaultThemeName (theme::all()), false);
        nameField.onReturnKey = [this] { save(); };
        addAndMakeVisible (nameField);

        // The starting colour is set silently and before the listener is added, so filling the
        // picker does not count as an edit.
        picker.setCurrentColour (tint, juce::dontSendNotification);
        picker.addChangeListener (this);
        addAndMakeVisible (picker);

        lightToggle.setToggleState (light, juce::dontSendNotification);
        contrastToggle.setToggleState (highContrast, juce::dontSendNotification);
        // A toggle button has already flipped when onClick runs, so the handlers copy its state
        // and do not invert the field themselves.
        lightToggle.onClick = [this] { light = lightToggle.getToggleState(); theme::preview (working()); };
        contrastToggle.onClick = [this] { highContrast = contrastToggle.getToggleState(); theme::preview (working()); };
        addAndMakeVisible (lightToggle);
        addAndMakeVisible (contrastToggle);

        saveButton.getProperties().set ("primary", true);
        saveButton.onClick = [this] { save(); };
        cancelButton.onClick = [this] { close(); };
        addAndMakeVisible (saveButton);
        addAndMakeVisible (cancelButton);

        // The preview comes last and shows the theme as it was opened, with the name and switches
        // already filled in.
        lookAndFeelChanged();
        setSize (440, 540);
        theme::preview (working());
    }

    ~ThemeBuilder() override
    {
        picker.removeChangeListener (this);
        // Closing by Cancel, by a click outside the box or by the panel going away all ends here.
        // The flag tells these apart from a successful save, whose colours must stay.
        if (! saved)
            theme::cancelPreview();
    }

    // Builds a theme from the fields as they stand. It is marked as not built in even when the
    // editor was opened on a built-in theme. The name may be empty here, which save refuses.
    theme::Theme working() const
    {
        theme::Theme t;
        t.name = nameField.getText().trim();
        t.tint = tint;
        t.accent = accent;
        t.signal = signal;
        t.light = light;
        t.highContrast = highContrast;
        t.builtIn = false;
        return t;
    }

    void selectColour (int index)
    {
        // The index is held to 0..2, so 5 selects the signal colour. The picker is loaded
        // silently, because a notification would write the colour back and start another preview.
        selected = juce::jlimit (0, 2, index);
        picker.setCurrentColour (colour (selected), juce::dontSendNotification);
        repaint();
    }

    void save()
    {
        // Each refusal below returns with the editor open and the flag still false, so a later
        // cancel still drops the preview.
        const auto name = nameField.getText().trim();
        if (name.isEmpty())
        {
            showError ("Give the theme a name");
            return;
        }
        auto t = working();
        t.name = name;
        if (! theme::save (t))
        {
            showError ("This name belongs to a built-in theme");
            return;
        }
        // Set before closing, because the destructor reads it. An old theme is removed only after
        // the new one is stored: renaming Night to Dusk saves Dusk, then removes Night. For a new
        // theme the opening name is empty and nothing is removed.
        saved = true;
        // A name that differs only in characters a file name cannot hold shares the saved file.
        if (openingName.isNotEmpty() && openingName != name
            && juce::File::createLegalFileName (openingName) != juce::File::createLegalFileName (name))
            theme::remove (openingName);
        close();
    }

    /** The error line's text is also the component property "error". */
    void showError (const juce::String& text)
    {
        error = text;
        getProperties().set ("error", text);
        repaint();
    }

    void close()
    {
        // The box owns this component, so dismissing it leads to the destructor. Without a
        // call-out box among the parents, as when the editor is hosted directly, nothing happens.
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // The tabs are painted rectangles and not child components, so clicks are matched against
        // the areas from resized. A click in a gap selects nothing.
        for (int i = 0; i < 3; ++i)
            if (tabs[i].contains (e.getPosition()))
                selectColour (i);
    }

    void lookAndFeelChanged() override
    {
        // The editor field stores font and colour with its text, so text already entered has to be
        // restyled too. The top indent centres the line in the 28-pixel field: a font 22 high
        // gives 3, one taller than the field gives 0.
        const auto font = themeFont (14.0f);
        nameField.setFont (font);
        nameField.applyFontToAllText (font);
        nameField.removeColour (juce::TextEditor::textColourId); // follow the look-and-feel, not a stored copy
        nameField.applyColourToAllText (nameField.findColour (juce::TextEditor::textColourId), false);
        // Large text sizes would not fit under the usual top indent of 6.
        nameField.setIndents (10, juce::jlimit (0, 6, (28 - juce::roundToInt (font.getHeight())) / 2));
    }

    // A component finds its look-and-feel through its parents, so the field's colour is looked up
    // again once the box has adopted the editor.
    void parentHierarchyChanged() override { lookAndFeelChanged(); }

    void resized() override
    {
        // Rows are taken from the top and then from the bottom, and the picker gets what is left
        // between them. Larger text therefore shrinks the picker first and leaves the buttons in
        // place.
        auto r = getLocalBounds().reduced (16);
        titleArea = r.removeFromTop (textLineHeight (themeFont (16.0f, kMedium), 24));
        r.removeFromTop (12);
        nameCaption = r.removeFromTop (textLineHeight (themeFont (12.5f), 18));
        r.removeFromTop (4);
        nameField.setBounds (r.removeFromTop (28));
        r.removeFromTop (12);
        auto tabRow = r.removeFromTop (36);
        // At a width of 440 the row is 408 wide, so a tab is (408 - 16) / 3 = 130 and the tabs
        // start at 16, 154 and 292. The two pixels lost to rounding stay free on the right.
        const int tabWidth = (tabRow.getWidth() - 16) / 3;
        for (int i = 0; i < 3; ++i)
            tabs[i] = { tabRow.getX() + i * (tabWidth + 8), tabRow.getY(), tabWidth, tabRow.getHeight() };
        r.removeFromTop (8);
        // Two lines where the explanation needs them in larger text.
        explanationArea = r.removeFromTop (explanationHeight (r.getWidth()));
        r.removeFromTop (12);

        auto buttons = r.removeFromBottom (32);
        cancelButton.setBounds (buttons.removeFromRight (96));
        buttons.removeFromRight (8);
        saveButton.setBounds (buttons.removeFromRight (96));
        // This line is reserved even without an error, so showing one moves nothing.
        errorArea = r.removeFromBottom (textLineHeight (themeFont (13.0f), 20));
        r.removeFromBottom (4);
        auto toggles = r.removeFromBottom (28);
        lightToggle.setBounds (toggles.removeFromLeft (toggles.getWidth() / 2));
        contrastToggle.setBounds (toggles);
        r.removeFromBottom (12);
        picker.setBounds (r);
    }

    void paint (juce::Graphics& g) override
    {
        for (int i = 0; i < 3; ++i)
        {
            const auto tab = tabs[i];
            if (i == selected)
                drawHighlightPanel (g, tab.toFloat(), 8.0f, 0.0f);
            else
            {
                g.setColour (P::outline);
                g.drawRoundedRectangle (tab.toFloat().reduced (0.5f), 8.0f, 1.0f);
            }
            // A 36-pixel tab gives a 16-pixel swatch. The lower bound keeps the side from going
            // negative in a tab lower than 20.
            const int side = std::max (0, tab.getHeight() - 20);
            const juce::Rectangle<int> swatch (tab.getX() + 14, tab.getY() + 10, side, side);
            g.setColour (colour (i));
            g.fillRect (swatch);
            g.setColour (P::outline);
            g.drawRect (swatch, 1);
        }
        // The drawn texts are exactly those listTexts reports, so a change there shows up in both.
        std::vector<DrawnText> texts;
        listTexts (texts);
        drawTexts (g, texts);
    }

    static constexpr const char* kExplanations[] = { "The surfaces: how coloured the panels are",
                                                     "What moves the sound: modulation and the main action",
                                                     "The sound itself: displays, meter and signal path" };

    /** One line of 18 pixels, or two where an explanation needs them. */
    static int explanationHeight (int width)
    {
        const auto font = themeFont (12.5f);
        // All three explanations are measured, not just the selected one, so changing the tab does
        // not move the picker. Text that would need more than two lines counts as two.
        int lines = 1;
        for (const char* text : kExplanations)
            lines = std::max (lines, std::min (2, wrappedLineCount (font, text, (float) width)));
        return lines == 1 ? textLineHeight (font, 18) : 2 * lineHeightFor (font);
    }

    void listTexts (std::vector<DrawnText>& out) const override
    {
        auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, const char* role, juce::Colour colour)
        {
            DrawnText t { text, font, area, juce::Justification::centredLeft, 1, role };
            t.colour = colour;
            out.push_back (t);
        };
        add (title, themeFont (16.0f, kMedium), titleArea, "title", P::text);
        out.push_back (captionText (nameCaption, "Name", juce::Justification::centredLeft));
        static const char* const labels[] = { "Tint", "Accent", "Signal" };
        for (int i = 0; i < 3; ++i)
        {
            const auto tab = tabs[i];
            // In a 36-pixel tab the label starts 38 from the tab's left edge, 8 past the swatch,
            // which ends at 30.
            const int x = tab.getX() + tab.getHeight() + 2;
            add (labels[i], themeFont (13.5f, i == selected ? kMedium : kRegular), { x, tab.getY(), std::max (0, tab.getRight() - x), tab.getHeight() },
                 "tab", i == selected ? P::text : P::textDim);
        }
        add (kExplanations[selected], themeFont (12.5f), explanationArea, "explanation", P::textDim);
        // The last entry is the explanation just added, so this has to stay ahead of the error
        // entry.
        out.back().maxLines = 2;
        if (error.isNotEmpty())
            add (error, themeFont (13.0f), errorArea, "error", P::bad);
    }

    juce::TextEditor nameField;
    juce::String error;

private:
    // Returns a reference so that the picker's callback can assign through it. Any index other
    // than 0 and 1 means the signal colour.
    juce::Colour& colour (int index) { return index == 0 ? tint : (index == 1 ? accent : signal); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // The picked colour goes to the selected tab and is stored fully opaque.
        colour (selected) = picker.getCurrentColour().withAlpha (1.0f);
        theme::preview (working());
        repaint();
    }

    juce::Colour tint, accent, signal;
    bool light, highContrast;
    juce::String title, openingName;
    int selected = 0;
    bool saved = false;

    juce::ColourSelector picker { juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                      | juce::ColourSelector::showColourspace,
                                  4, 7 };
    juce::ToggleButton lightToggle { "Light" }, contrastToggle { "High contrast" };
    juce::TextButton saveButton { "Save" }, cancelButton { "Cancel" };

public:
    std::array<juce::Rectangle<int>, 3> tabs;

private:
    juce::Rectangle<int> titleArea, nameCaption, explanationArea, errorArea;
};

} // namespace

juce::String defaultThemeName (const std::vector<theme::Theme>& themes)
{
    const auto taken = [&themes] (const juce::String& name)
    {
        return std::any_of (themes.begin(), themes.end(), [&name] (const auto& t) { return t.name == name; });
    };
    juce::String name = "My theme";
    // The list is finite, so the loop ends. It takes the first free number and fills gaps: with
    // "My theme" and "My theme 3" taken, the result is "My theme 2".
    for (int n = 2; taken (name); ++n)
        name = "My theme " + juce::String (n);
    return name;
}

std::unique_ptr<juce::Component> makeThemeBuilder (const theme::Theme& theme, bool edit)
{
    return std::make_unique<ThemeBuilder> (theme, edit);
}

AppearancePanel::AppearancePanel() : Section ("Appearance")
{
    // The range has to be in place before refreshThemes sets the value, because a slider limits
    // its value to its range.
    textSize.setRange (80.0, 150.0, 5.0);
    textSize.setTextValueSuffix ("%");
    textSize.setNumDecimalPlacesToDisplay (0);
    textSize.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 24);

    themeBox.onChange = [this]
    {
        // Item ids are list positions plus one. Id 0 means no selection and gives -1, which is
        // ignored, as is choosing the current theme again.
        const int index = themeBox.getSelectedId() - 1;
        if (index >= 0 && index < (int) themes.size() && themes[(size_t) index].name != theme::current().name)
            theme::select (themes[(size_t) index]);
    };
    // The slider shows percent and the store takes a factor, so 115 becomes 1.15; refreshThemes
    // converts back.
    textSize.onValueChange = [this] { theme::setTextScale ((float) (textSize.getValue() * 0.01)); };
    newButton.onClick = [this] { openThemeBuilder (false); };
    editButton.onClick = [this] { openThemeBuilder (true); };
    deleteButton.onClick = [this] { theme::remove (theme::current().name); };

    for (auto* c : std::initializer_list<juce::Component*> { &themeBox, &textSize, &newButton, &editButton, &deleteButton })
        addAndMakeVisible (c);
    theme::addListener (this);
    refreshThemes();
}

AppearancePanel::~AppearancePanel()
{
    // Listening ends first, so no store change reaches a panel that is being destroyed. The box is
    // a child of the parent, not of the panel, and has to be dismissed separately.
    theme::removeListener (this);
    if (auto* b = box.getComponent())
        b->dismiss();
}

void AppearancePanel::refreshThemes()
{
    // The copy keeps the order of the box's items, because themeBox.onChange turns an id back into
    // an index into it.
    themes = theme::all();
    const auto current = theme::current();
    themeBox.clear (juce::dontSendNotification);
    int selectedId = 0;
    for (size_t i = 0; i < themes.size(); ++i)
    {
        // A separator goes where a user theme directly follows a built-in one.
        if (i > 0 && ! themes[i].builtIn && themes[i - 1].builtIn)
            themeBox.addSeparator();
        themeBox.addItem (themes[i].name, (int) i + 1);
        if (themes[i].name == current.name)
            selectedId = (int) i + 1;
    }
    // If the current theme is not in the list, id 0 leaves the box without a selection. Both
    // updates are silent, since a notification would call the store again from a refresh.
    themeBox.setSelectedId (selectedId, juce::dontSendNotification);
    textSize.setValue (theme::textScale() * 100.0, juce::dontSendNotification);
    editButton.setEnabled (! current.builtIn);
    deleteButton.setEnabled (! current.builtIn);
}

void AppearancePanel::openThemeBuilder (bool edit)
{
    auto* parent = getParentComponent();
    // The weak pointer becomes null once the box is deleted, so further presses are ignored until
    // then.
    if (parent == nullptr || box != nullptr)
        return;
    auto builder = makeThemeBuilder (theme::current(), edit);
    // The box points at the "New theme" button for editing too. The bounds are converted because
    // the parent hosts the box and expects its own coordinates.
    const auto target = parent->getLocalArea (this, newButton.getBounds());
    box = &juce::CallOutBox::launchAsynchronously (std::move (builder), target, parent);
}

void AppearancePanel::resized()
{
    Section::resized();
    auto r = getLocalBounds().withTrimmedTop (headerBounds().getHeight()).reduced (12, 0);

    const int captionH = textLineHeight (themeFont (12.5f), 18);
    // A block is the caption, a 4-pixel gap and a 28-pixel row: a caption of 18 gives 50.
    auto block = r.removeFromTop (captionH + 32);
    themeCaption = block.removeFromTop (captionH);
    block.removeFromTop (4);
    auto row = block.removeFromTop (28);
    // An inner width of 600 gives the combo 270 pixels and the slider in the second block 350.
    const int comboWidth = row.getWidth() * 9 / 20;
    themeBox.setBounds (row.removeFromLeft (comboWidth));
    row.removeFromLeft (std::min (12, row.getWidth()));
    newButton.setBounds (row.removeFromLeft (112));
    row.removeFromLeft (std::min (8, row.getWidth()));
    editButton.setBounds (row.removeFromLeft (72));
    row.removeFromLeft (std::min (8, row.getWidth()));
    deleteButton.setBounds (row.removeFromLeft (80));

    r.removeFromTop (12);
    block = r.removeFromTop (captionH + 32);
    textCaption = block.removeFromTop (captionH);
    block.removeFromTop (4);
    row = block.removeFromTop (28);
    textSize.setBounds (row.withWidth (std::max (0, comboWidth + 80)));
}

void AppearancePanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    out.push_back (captionText (themeCaption, "Theme", juce::Justification::centredLeft));
    out.push_back (captionText (textCaption, "Text size", juce::Justification::centredLeft));
}

void AppearancePanel::paint (juce::Graphics& g)
{
    paintWithTexts (g, {});
}

} // namespace nemra::gui
