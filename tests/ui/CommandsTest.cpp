// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandsTest.h"

#include "FormFixture.h"
#include "ModalDriver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// Clicks the buttons of the main window and the smart-cleaning dialog against the fake library,
// then compares the logged calls, in order, and the modal windows that appeared. A test fills in a
// script, builds the forms with it through the fixture, and sets up the modal driver before
// clicking, because a modal window runs its own event loop inside the click. Checks on an open
// window therefore sit in callbacks given to the driver, and checks on the outcome follow once the
// click or exec has returned.
QStringList LoggedCalls()
{
    QStringList log;
    for (const std::string &call : FakeEasyMoto::Log())
        log << QString::fromStdString(call);
    return log;
}

// Produces the same text that the fake logs for a delete, so that the expected and logged lists
// can be compared directly.
QStringList Deletes(std::initializer_list<const char *> paths)
{
    QStringList calls;
    for (const char *path : paths)
        calls << QStringLiteral("File_Delete(%1)").arg(QString::fromLatin1(path));
    return calls;
}

// The smart cleaning's deletes in their order, written out here rather than
// taken from the program's own list, so that a slip in that list shows.
QStringList SmartCleanDeletes()
{
    // There are 37 paths, and the comparison goes entry by entry, so a path added to or moved in
    // the program's list needs the same change at the same position here.
    return Deletes({
        "/a/bullet_circle.gif",
        "/a/phonebook_loading_30x30_c.gif",
        "/a/normal_radio_checked.gif",
        "/a/mms_ins_smil.gif",
        "/a/mms_att_unsup_drm_dcf.gif",
        "/a/mms_att_unsup_drm.gif",
        "/a/normal_unchecked_box.gif",
        "/a/normal_disabled_checked_box.gif",
        "/a/mms_att_video_drm_dcf.gif",
        "/a/mms_att_audio.gif",
        "/a/mms_att_image.gif",
        "/a/mms_ins_unknown.gif",
        "/a/normal_disabled_unchecked_box.gif",
        "/a/mms_att_img_drm_dcf.gif",
        "/a/space.gif",
        "/a/mms_att_unsup.gif",
        "/a/mms_att_vcard_drm.gif",
        "/a/normal_disabled_radio_checked.gif",
        "/a/mms_att_vcal.gif",
        "/a/bullet_disc.gif",
        "/a/normal_disabled_radio_unchecked.gif",
        "/a/requested.gif",
        "/a/mms_att_audio_drm.gif",
        "/a/normal_checked_box.gif",
        "/a/focus_radio_unchecked.gif",
        "/a/mms_att_video.gif",
        "/a/focus_unchecked_box.gif",
        "/a/mms_att_audio_drm_dcf.gif",
        "/a/mms_att_txt.gif",
        "/a/unavailable.gif",
        "/a/focus_radio_checked.gif",
        "/a/mms_att_video_drm.gif",
        "/a/normal_radio_unchecked.gif",
        "/a/focus_checked_box.gif",
        "/a/mms_att_vcard.gif",
        "/a/bullet_square.gif",
        "/a/chatlog",
    });
}

const QString NotConnected = QStringLiteral("Телефон не подключён");
const QString Status = QStringLiteral("P2K_GetStatus");

} // namespace

// Each row names a button, the status that the phone answers, the library calls expected from one
// click and the windows expected to show.
void CommandsTest::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("shown"); // message texts, or "dialog" for the smart-cleaning dialog

    const QStringList shutters =
        Deletes({"/a/mobile/system/shutter1.amr", "/a/mobile/system/shutter2.amr", "/a/mobile/system/shutter3.amr",
                 "/a/mobile/system/shutter4.amr", "/a/mobile/system/shutter5.amr"});
    const struct {
        const char *button;
        QStringList deletes;
        const char *success;
    } deleteCommands[] = {
        {"Button3", shutters, "Звуки фотокамеры удалены"},
        {"Button4", Deletes({"ALARMCLOCK"}), "Будильники удалены!!! Не забудьте перезагрузить телефон"},
        {"Button5", Deletes({"/a/mobile/audio/MyToneDB.db"}), "MyToneDB.db успешно удалён"},
        {"Button6", Deletes({"/a/itunes.dat"}), "itunes.dat удалён"},
        {"Button8", Deletes({"/a/iTAP_User_Dictionary"}), "Словарь очищен"},
    };
    // These commands delete first and ask for the status afterwards, so the deletes are logged
    // even without a phone, and the status only picks the message. For Button4 at status 0 the log
    // is File_Delete(ALARMCLOCK), then P2K_GetStatus, and the box says that the phone is not
    // connected. A status of -1 still counts as connected and gives the success text.
    for (const auto &command : deleteCommands) {
        QTest::addRow("%s connected", command.button)
            << command.button << 1 << command.deletes + QStringList{Status} << QStringList{command.success};
        QTest::addRow("%s not connected", command.button)
            << command.button << 0 << command.deletes + QStringList{Status} << QStringList{NotConnected};
        QTest::addRow("%s not answering", command.button)
            << command.button << -1 << command.deletes + QStringList{Status} << QStringList{command.success};
    }

    // The first query decides whether the restart goes out, and the second whether the message
    // shows. At -1 neither happens: the status is not above zero, so there is no restart, and it
    // is not zero, so there is no box.
    QTest::newRow("Button1 connected") << "Button1" << 1 << QStringList{Status, "P2K_Restart", Status} << QStringList{};
    QTest::newRow("Button1 not connected")
        << "Button1" << 0 << QStringList{Status, Status} << QStringList{NotConnected};
    QTest::newRow("Button1 not answering") << "Button1" << -1 << QStringList{Status, Status} << QStringList{};

    // A single query comes before the dialog opens, and opening it deletes nothing.
    QTest::newRow("Button7 connected") << "Button7" << 1 << QStringList{Status} << QStringList{"dialog"};
    QTest::newRow("Button7 not connected") << "Button7" << 0 << QStringList{Status} << QStringList{NotConnected};

    // These buttons make no library call at either status, and Button2 shows no window either.
    for (const int status : {0, 1}) {
        for (const char *button : {"Button9", "Button10"})
            QTest::addRow("%s status %d", button, status)
                << button << status << QStringList{} << QStringList{"Пока не работает!!!"};
        QTest::addRow("Button2 status %d", status) << "Button2" << status << QStringList{} << QStringList{};
    }
}

void CommandsTest::buttons()
{
    QFETCH(QString, button);
    QFETCH(int, status);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, shown);

    FakeEasyMoto::Script script;
    script.status = status;
    FormFixture fixture(script);
    ModalDriver driver;
    // The lookup goes by object name, so the strings in the button column must match the names set
    // on the buttons; a name without a match gives a null pointer.
    fixture.form1->findChild<QPushButton *>(button)->click();

    QCOMPARE(LoggedCalls(), calls);
    QStringList seen;
    // The dialog is recognised by its object name, since it has no message text to compare.
    for (const SeenModal &modal : driver.seen())
        seen << (modal.objectName == QLatin1String("TForm2") ? QStringLiteral("dialog") : modal.text);
    QCOMPARE(seen, shown);
    // No modal window may be left open once the click has returned.
    QVERIFY(!QApplication::activeModalWidget());
}

void CommandsTest::refusedDeletionIsNamedNotReportedAsSuccess()
{
    const struct {
        const char *button;
        // Results by path; a path not listed gets the script's default, EASYMOTO_OK. For Button3,
        // shutters 1, 3 and 5 thus succeed, and the message names just 2 and 4, in the order of
        // deletion.
        std::map<std::string, std::int32_t> results;
        const char *message;
    } cases[] = {
        {"Button3",
         {{"/a/mobile/system/shutter2.amr", EASYMOTO_E_IO}, {"/a/mobile/system/shutter4.amr", EASYMOTO_E_REFUSED}},
         "Не удалось удалить:\n/a/mobile/system/shutter2.amr\n/a/mobile/system/shutter4.amr"},
        {"Button4", {{"ALARMCLOCK", EASYMOTO_E_NO_PHONE}}, "Не удалось удалить:\nALARMCLOCK"},
        // Already absent is what the user wanted.
        {"Button5", {{"/a/mobile/audio/MyToneDB.db", EASYMOTO_E_NOT_FOUND}}, "MyToneDB.db успешно удалён"},
        {"Button6", {{"/a/itunes.dat", EASYMOTO_E_INVALID}}, "Не удалось удалить:\n/a/itunes.dat"},
    };
    // Each case builds its own forms and driver, so messages from one case cannot be counted in
    // the next.
    for (const auto &c : cases) {
        FakeEasyMoto::Script script;
        script.status = 1;
        script.deleteResults = c.results;
        FormFixture fixture(script);
        ModalDriver driver;
        fixture.form1->findChild<QPushButton *>(c.button)->click();
        QCOMPARE(driver.messages(), std::vector<QString>{QString::fromUtf8(c.message)});
    }
}

void CommandsTest::messageBoxLooksRight()
{
    FormFixture fixture;
    fixture.form1->show();
    ModalDriver driver;
    // The box exists only while the click below is running, so its properties are checked from
    // inside the driver's callback.
    driver.onBox([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Kestrion"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().front()->text(), QStringLiteral("OK"));
        // The one button is both the default and the escape button, so Enter and Esc both close
        // the box.
        QCOMPARE(box->defaultButton(), box->buttons().front());
        QCOMPARE(box->escapeButton(), box->buttons().front());
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        // Waits until the box is shown, as its frame position means little before that.
        QTRY_VERIFY(box->isVisible());
        const QPoint centre = box->screen()->availableGeometry().center();
        // One pixel of slack allows for integer halving: on an 800 pixel wide area with its centre
        // at 399, a box 301 wide has its centre at 399 or 400, depending on how its left edge was
        // rounded.
        QVERIFY(qAbs(box->frameGeometry().center().x() - centre.x()) <= 1);
        QVERIFY(qAbs(box->frameGeometry().center().y() - centre.y()) <= 1);
        // Esc closes it as OK does.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Button10 shows a box without any library call, so the default script is enough.
    fixture.form1->Button10->click();
    QCOMPARE(driver.seen().size(), std::size_t(1));
    QVERIFY(!QApplication::activeModalWidget());
}

void CommandsTest::smartCleaning_data()
{
    QTest::addColumn<int>("statusAfter");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("message");
    QTest::newRow("all gone") << 1 << ""
                              << "Очищено!!!";
    // This row has the same values as the one above and differs by its name alone: smartCleaning
    // looks for that name to make every delete answer EASYMOTO_E_NOT_FOUND. Renaming the row here
    // means renaming it there as well.
    QTest::newRow("already absent") << 1 << ""
                                    << "Очищено!!!";
    QTest::newRow("one refused") << 1 << "/a/space.gif"
                                 << "Не удалось удалить:\n/a/space.gif";
    // The deletes themselves succeed here; the status query after them finds no phone and decides
    // the message.
    QTest::newRow("phone gone") << 0 << "" << NotConnected;
}

void CommandsTest::smartCleaning()
{
    QFETCH(int, statusAfter);
    QFETCH(QString, refused);
    QFETCH(QString, message);

    FakeEasyMoto::Script script;
    script.status = statusAfter;
    if (QByteArray(QTest::currentDataTag()) == "already absent")
        script.deleteResult = EASYMOTO_E_NOT_FOUND;
    // An answer for a single path goes before the default, so every other delete still succeeds.
    if (!refused.isEmpty())
        script.deleteResults[refused.toStdString()] = EASYMOTO_E_IO;
    FormFixture fixture(script);
    TForm2 &dialog = *fixture.form2;
    ModalDriver driver;
    // The button is clicked without running the dialog, so the message box is the only modal
    // window to be recorded.
    dialog.Button1->click();

    // The full list is expected in every row: a refusal at /a/space.gif, the 15th path, does not
    // stop the 22 after it, and the status is asked once, at the end.
    QCOMPARE(LoggedCalls(), SmartCleanDeletes() + QStringList{Status});
    QCOMPARE(driver.messages(), std::vector<QString>{message});
    // The bar ends full whatever the outcome, also when a delete was refused or the phone is gone.
    QCOMPARE(dialog.ProgressBar1->maximum(), 1);
    QCOMPARE(dialog.ProgressBar1->value(), 1);
}

void CommandsTest::smartCleaningRepeatsAndKeepsTheDialogAsItWas()
{
    FakeEasyMoto::Script script;
    script.status = 1;
    FormFixture fixture(script);
    TForm2 &dialog = *fixture.form2;
    std::vector<int> barDuringDeletes;
    // Set once the fixture exists, because the callback reads the bar of the fixture's own dialog
    // during each delete.
    FakeEasyMoto::Answers().onDelete = [&](const std::string &) {
        barDuringDeletes.push_back(dialog.ProgressBar1->value());
    };

    ModalDriver driver;
    // The two callbacks serve the two exec calls below in turn: the first cleans, types into the
    // memo and leaves by Button2, the second finds that state again, cleans once more and leaves
    // by closing the window.
    driver.onDialog([&](QWidget *) {
        dialog.Button1->click();
        QCOMPARE(dialog.ProgressBar1->value(), 1);
        dialog.Memo1->appendPlainText(QStringLiteral("typed by the user"));
        dialog.Button2->click();
    });
    driver.onDialog([&](QWidget *) {
        // Shown again as it was left: full bar, the user's text.
        QCOMPARE(dialog.ProgressBar1->value(), 1);
        QVERIFY(dialog.Memo1->toPlainText().endsWith(QLatin1String("typed by the user")));
        dialog.Button1->click();
        dialog.close();
    });
    dialog.exec();
    QVERIFY(!dialog.isVisible());
    dialog.exec();
    QVERIFY(!dialog.isVisible());

    // The bar reads 0 at each delete of both runs. The second run starts with a full bar, so the
    // bar must go back to 0 before the first delete, not after it.
    QCOMPARE(barDuringDeletes, std::vector<int>(2 * SmartCleanList.size(), 0));
    QCOMPARE(LoggedCalls(), SmartCleanDeletes() + QStringList{Status} + SmartCleanDeletes() + QStringList{Status});
    // An empty text stands for each dialog shown, followed by the text of the box that its
    // cleaning opened.
    QCOMPARE(driver.messages(),
             (std::vector<QString>{{}, QStringLiteral("Очищено!!!"), {}, QStringLiteral("Очищено!!!")}));
}

void CommandsTest::smartCleaningIgnoresTheMemoAndEscape()
{
    FakeEasyMoto::Script script;
    script.status = 1;
    FormFixture fixture(script);
    TForm2 &dialog = *fixture.form2;
    // The cleaning takes its paths from a fixed list, so a path typed into the memo must not turn
    // up among the logged deletes.
    dialog.Memo1->setPlainText(QStringLiteral("/a/important_photo.jpg"));

    ModalDriver driver;
    bool openAfterEscape = false;
    driver.onDialog([&](QWidget *) {
        // Esc is sent both to the dialog and to a button inside it, as a key that the button does
        // not use travels on to the dialog. Events are then processed, so that a pending close
        // would take effect before visibility is read.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(dialog.Button1, Qt::Key_Escape);
        QCoreApplication::processEvents();
        openAfterEscape = dialog.isVisible();
        dialog.Button1->click();
        dialog.Button2->click();
    });
    dialog.exec();
    QVERIFY(openAfterEscape);
    QCOMPARE(LoggedCalls(), SmartCleanDeletes() + QStringList{Status});
}

void CommandsTest::smartCleaningFromTheMainWindow()
{
    FakeEasyMoto::Script script;
    script.status = 1;
    FormFixture fixture(script);
    ModalDriver driver;
    driver.onDialog([&](QWidget *modal) {
        // The main window has to open the fixture's existing dialog, not a new one, as the clicks
        // below go to that object.
        QCOMPARE(modal, fixture.form2.get());
        fixture.form2->Button1->click();
        fixture.form2->Button2->click();
    });
    fixture.form1->Button7->click();
    // The first status query is Button7 deciding whether to open the dialog, and the last one
    // belongs to the cleaning. Nothing may be logged after that, so the main window does not ask
    // again once the dialog has closed.
    QCOMPARE(LoggedCalls(), QStringList{Status} + SmartCleanDeletes() + QStringList{Status});
    // The dialog's own message, and nothing from the main window afterwards.
    QCOMPARE(driver.messages(), (std::vector<QString>{{}, QStringLiteral("Очищено!!!")}));
    QVERIFY(!fixture.form2->isVisible());
}
