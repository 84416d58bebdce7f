/*
 * Builds the group boxes for calculation settings and copies their controls into plain structs
 * when asked. Changes are not pushed out as the user makes them: the holder calls Read, and the
 * solver's Read can refuse.
 */
#include "workspaces/pages/SettingsPages.h"

#include "workspaces/core/AvxState.h"

namespace Pages {

ConstraintSettingsPage::ConstraintSettingsPage()
    : GroupBox(u"Настройки ограничений", 2, 2, 2, 2, 7, {&accuracy_, &accuracy_.Caption(), &cut_}),
      accuracy_(KVW::EditForm::Float, u"точность выполнения ограничений", KVW::Sized(60, 12, 2),
                KVW::Sized(160, 12, 2, true)),
      cut_(false, u"срезать излишки по завершении", KVW::Sized(160, 12, 2, true))
{
    accuracy_.SetFloat(0.001f);
}

ConstraintSettings ConstraintSettingsPage::Read() noexcept
{
    return ConstraintSettings{accuracy_.FloatValue(), cut_.State()};
}

// A null avxUsable falls back to IsAvxStateEnabled. The SSE box is created checked and disabled
// and has no field in SolverSettings, so Read does not report it.
SolverSettingsPage::SolverSettingsPage(bool (*avxUsable)())
    : GroupBox(u"Настройки вычислителя", 2, 2, 2, 2, 7,
               {&sse_, KVW::RowBreak(), &avx_, KVW::RowBreak(), &threads_.Edit(), &threads_.Spin(),
                &threads_.Caption()}),
      avxUsable_(avxUsable ? avxUsable : &IsAvxStateEnabled),
      sse_(true, u"использовать векторные инструкции процессора SSE", KVW::Sized(160, 12, 2, true), WS_DISABLED),
      avx_(true, u"использовать векторные инструкции процессора AVX", KVW::Sized(160, 12, 2, true)),
      threads_(u"предельное количество потоков вычисления", KVW::Sized(38, 12, 2), KVW::Sized(160, 12, 2, true),
               kMinThreads, kMaxThreads, 4, nullptr)
{
}

void SolverSettingsPage::OnInit(KVW::Dialog* dialog)
{
    GroupBox::OnInit(dialog);
    avx_.Enable(avxUsable_());
}

bool SolverSettingsPage::Read(SolverSettings& settings) noexcept
{
    // Both tests come before the first write, so a refusal changes nothing: 12 threads pass, 13 do
    // not.
    if (threads_.Edit().IsInvalid() || !threads_.InRange())
        return false;
    settings.avx = avx_.State();
    settings.threads = threads_.Value();
    return true;
}

} // namespace Pages
