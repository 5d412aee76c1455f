// An HTML test document engine with the forms module started and the box
// font as every widget's default font: pages that hold form controls load,
// lay out and draw with known measurements.
#pragma once

#include <gtest/gtest.h>

#include "fonts/fontengine.h"
#include "fonts/fontlist.h"
#include "html/forms/widgetclass.h"
#include "tests/html/html_fixture.h"

class HtmlFormsFixture : public HtmlFixture {
  protected:
    void SetUp() override
    {
        HtmlFixture::SetUp();
        ASSERT_EQ(Form_initModule(ctx()), 0);
        ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &Form_module(ctx())->font), 0);
    }
    void TearDown() override
    {
        run([this] { Form_finiModule(ctx()); });
        HtmlFixture::TearDown();
    }
};
