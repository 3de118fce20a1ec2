import type { PaletteOptions } from "@mui/material/styles";

/** A translucent surface: the keys that cards, buttons and bars read. */
export interface Surface {
  primary?: string;
  contrastText?: string;
  background?: string;
  border?: string;
  boxShadow?: string;
  backdropFilter?: string;
  filter?: string;
}

export interface CustomColors {
  main: string;
  layout: {
    background: string;
    border: { primary: string; secondary: string };
    appbar: { background: string; border: string; boxShadow: string };
    component: {
      card: Surface;
      button: { onCard: Surface; hover: Surface };
      dialog: {
        background: string;
        backdropFilter: string;
        header: Surface;
      };
      toastMessage: { background: string };
    };
  };
  patternLayout: {
    primary: string;
    background: string;
    footer: Surface;
    component: {
      card: Surface & { onCard: Surface };
      button: Surface & { onCard: Surface; hover: Surface; active: Surface };
    };
  };
}

const grey = {
  50: "#FAFAFA",
  100: "#F5F5F5",
  200: "#EEEEEE",
  300: "#E0E0E0",
  400: "#BDBDBD",
  500: "#9E9E9E",
  600: "#757575",
  700: "#616161",
  800: "#424242",
  900: "#212121",
  A100: "#F5F5F5",
  A200: "#EEEEEE",
  A400: "#BDBDBD",
  A700: "#616161",
};

const shared = {
  primary: { light: "#17BAFF", main: "#009FE3", dark: "#0083bb", contrastText: "#E3F7FF" },
  success: { light: "#77D433", main: "#56CA00", dark: "#3C8D00", contrastText: "#FAFDF8" },
  error: { light: "#FF6F73", main: "#FF4C51", dark: "#B23538", contrastText: "#FFFAFA" },
  warning: { light: "#FFC333", main: "#FFB400", dark: "#B27D00", contrastText: "#FFFDF8" },
  info: { light: "#44C0FF", main: "#16B1FF", dark: "#0F7BB2", contrastText: "#F8FDFF" },
  common: { black: "#000", white: "#FFF" },
  grey,
};

function actions(rgb: string) {
  return {
    active: `rgba(${rgb}, 0.54)`,
    hover: `rgba(${rgb}, 0.04)`,
    selected: `rgba(${rgb}, 0.08)`,
    disabled: `rgba(${rgb}, 0.3)`,
    disabledBackground: `rgba(${rgb}, 0.18)`,
    focus: `rgba(${rgb}, 0.12)`,
    hoverOpacity: 0.04,
    selectedOpacity: 0.08,
    disabledOpacity: 0.38,
    focusOpacity: 0.12,
    activatedOpacity: 0.12,
  };
}

export const luxCustomColors: CustomColors = {
  main: "#FFFFFF",
  layout: {
    background: "#F2F4F6",
    border: { primary: "rgba(14,17,17,0.3)", secondary: "rgba(14,17,17, 0.3)" },
    appbar: {
      background: "#FFFFFF",
      border: "1px solid rgba(255, 255, 255, 0.33)",
      boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
    },
    component: {
      card: {
        primary: "rgba(43,43,43, 0.91)",
        contrastText: "rgba(43,43,43, 0.87)",
        background: "#FFFFFF",
        border: "none",
        boxShadow: "0 1px 2px rgba(0, 0, 0, 0.21)",
      },
      button: {
        onCard: {
          primary: "#494949",
          contrastText: "#515151",
          background: "#f2f3f5",
          boxShadow: "0px 1px 1px rgba(0, 0, 0, 0.25)",
        },
        hover: {
          primary: "#434343",
          contrastText: "#454545",
          background: "#e0e3e8",
          boxShadow: "0 2px 3px 0 rgba(0, 0, 0, 0.25)",
        },
      },
      dialog: {
        background: "rgba(255, 255, 255, 0.45)",
        backdropFilter: "blur(13px)",
        header: {
          primary: "rgba(46, 64, 83, 0.89)",
          contrastText: "rgba(51, 68, 86, 0.89)",
          background: "rgba(255, 255, 255, 0.45)",
          border: "1px solid rgba(0, 0, 0, 0.1)",
          boxShadow: "inset 0 20px 10px -20px rgba(0, 0, 0, 0.1)",
          filter: "drop-shadow(0 0px 24px rgba(39, 39, 39, 0.25))",
        },
      },
      toastMessage: { background: "rgba(255, 255, 255, 0.87)" },
    },
  },
  patternLayout: {
    primary: "#2e4053",
    background: "#FFFFFF",
    footer: {
      contrastText: "rgba(51, 68, 86, 0.81)",
      background: "rgba(255, 255, 255, 0.21)",
      border: "1px solid rgba(255, 255, 255, 0.33)",
      boxShadow: "0 4px 24px rgba(0,0,0,0.13)",
      backdropFilter: "blur(13px)",
    },
    component: {
      card: {
        primary: "rgba(46, 64, 83, 0.89)",
        contrastText: "rgba(51, 68, 86, 0.89)",
        background: "rgba(255, 255, 255, 0.21)",
        border: "1px solid rgba(255, 255, 255, 0.33)",
        boxShadow: "0 5px 30px rgba(0, 0, 0, 0.1)",
        backdropFilter: "blur(13px)",
        onCard: {
          primary: "rgba(46, 64, 83, 0.89)",
          contrastText: "rgba(51, 68, 86, 0.89)",
          background: "rgba(211, 211, 211, 0.21)",
          border: "1px solid rgba(255, 255, 255, 0.33)",
          boxShadow: "0 2px 5px rgba(0, 0, 0, 0.21)",
          backdropFilter: "blur(13px)",
        },
      },
      button: {
        primary: "rgba(46, 64, 83, 0.89)",
        background: "rgba(255, 255, 255, 0.21)",
        border: "1px solid rgba(255, 255, 255, 0.33)",
        boxShadow: "0 3px 5px rgba(0, 0, 0, 0.13)",
        backdropFilter: "blur(13px)",
        onCard: {
          primary: "rgba(46, 64, 83, 0.81)",
          contrastText: "rgba(51, 68, 86, 0.81)",
          background: "rgba(140, 140, 140, 0.07)",
          border: "1px solid rgba(210, 210, 210, 0.21)",
          boxShadow: "0 1px 1px 0 rgba(0, 0, 0, 0.13)",
          backdropFilter: "blur(13px)",
        },
        hover: {
          primary: "rgba(46, 64, 83, 0.89)",
          background: "rgba(245, 245, 245, 0.45)",
          border: "1px solid rgba(245, 245, 245, 0.45)",
          boxShadow: "0px 5px 13px rgba(54, 54, 54, 0.36)",
        },
        active: {
          primary: "#009FE3",
          contrastText: "rgba(0, 159, 227, 0.89)",
          background: "rgba(0, 159, 227, 0.07)",
          border: "1px solid #7DD8FF",
          boxShadow: "none",
          filter: "drop-shadow(0 8px 16px rgb(0, 159, 227))",
        },
      },
    },
  },
};

export const tenebrisCustomColors: CustomColors = {
  main: "#000000",
  layout: {
    background: "#18191A",
    border: { primary: "rgba(255, 255, 255, 0.95)", secondary: "rgba(255, 255, 255, 0.21)" },
    appbar: {
      background: "rgba(255, 255, 255, 0.07)",
      border: "1px solid rgba(255, 255, 255, 0.13)",
      boxShadow: "0 1px 3px rgba(39, 39, 39, 0.12)",
    },
    component: {
      card: {
        primary: "rgba(255, 255, 255, 0.9)",
        contrastText: "rgba(255, 255, 255, 0.85)",
        background: "rgba(255, 255, 255, 0.07)",
        border: "1px solid rgba(255, 255, 255, 0.13)",
        boxShadow: "0 2px 8px rgba(0, 0, 0, 0.21)",
      },
      button: {
        onCard: {
          primary: "rgba(255, 255, 255, 0.91)",
          contrastText: "rgba(255, 255, 255, 0.87)",
          background: "rgba(255, 255, 255, 0.12)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
        },
        hover: {
          primary: "rgba(255, 255, 255, 0.95)",
          contrastText: "rgba(255, 255, 255, 0.93)",
          background: "rgba(255, 255, 255, 0.18)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
        },
      },
      dialog: {
        background: "rgba(255, 255, 255, 0.07)",
        backdropFilter: "blur(13px)",
        header: {
          primary: "rgba(255, 255, 255, 0.91)",
          contrastText: "rgba(255, 255, 255, 0.87)",
          background: "rgba(255, 255, 255, 0.12)",
          border: "1px solid rgba(255, 255, 255, 0.18)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
          filter: "none",
        },
      },
      toastMessage: { background: "#18191A" },
    },
  },
  patternLayout: {
    primary: "#F9F9F9",
    background: "#1a1a1a",
    footer: {
      contrastText: "rgba(255, 255, 255, 0.81)",
      background: "rgba(255, 255, 255, 0.07)",
      boxShadow: "0 -2px 8px 0 rgba(0,0,0,0.03)",
      backdropFilter: "blur(13px)",
    },
    component: {
      card: {
        primary: "rgba(255, 255, 255, 0.91)",
        contrastText: "rgba(255, 255, 255, 0.87)",
        background: "rgba(255, 255, 255, 0.07)",
        border: "1px solid rgba(255, 255, 255, 0.12)",
        boxShadow: "0 1px 2px rgba(0, 0, 0, 0.2)",
        backdropFilter: "blur(13px)",
        onCard: {
          primary: "rgba(255, 255, 255, 0.91)",
          contrastText: "rgba(255, 255, 255, 0.87)",
          background: "rgba(255, 255, 255, 0.07)",
          border: "1px solid rgba(255, 255, 255, 0.12)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.2)",
          backdropFilter: "blur(13px)",
        },
      },
      button: {
        primary: "rgba(255, 255, 255, 0.91)",
        background: "rgba(255, 255, 255, 0.07)",
        border: "1px solid rgba(255, 255, 255, 0.12)",
        boxShadow: "0 1px 2px rgba(0, 0, 0, 0.2)",
        backdropFilter: "blur(13px)",
        onCard: {
          primary: "rgba(255, 255, 255, 0.91)",
          contrastText: "rgba(255, 255, 255, 0.87)",
          background: "rgba(255, 255, 255, 0.12)",
          border: "1px solid rgba(255, 255, 255, 0.18)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
          backdropFilter: "blur(13px)",
        },
        hover: {
          primary: "rgba(255, 255, 255, 0.95)",
          background: "rgba(255, 255, 255, 0.18)",
          border: "1px solid rgba(255, 255, 255, 0.21)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
        },
        active: {
          primary: "rgba(255, 255, 255, 1)",
          contrastText: "rgba(255, 255, 255, 0.95)",
          background: "rgba(255, 255, 255, 0.25)",
          border: "1px solid rgba(255, 255, 255, 0.28)",
          boxShadow: "0 1px 2px rgba(0, 0, 0, 0.25)",
        },
      },
    },
  },
};

export const luxPalette: PaletteOptions = {
  mode: "light",
  ...shared,
  secondary: { light: "#DFDFE1", main: "#D7D8DA", dark: "#969798", contrastText: "#373838" },
  text: {
    primary: "rgba(46, 64, 83, 0.87)",
    secondary: "rgba(46, 64, 83, 0.68)",
    disabled: "rgba(46, 64, 83, 0.38)",
  },
  divider: "rgba(4,4,4, 0.12)",
  background: { paper: "#FFFFFF", default: "#F2F4F6" },
  action: actions("4,4,4"),
  customColors: luxCustomColors,
};

export const tenebrisPalette: PaletteOptions = {
  mode: "dark",
  ...shared,
  secondary: { light: "#137AED", main: "#8A8D93", dark: "#0D6AD2", contrastText: "#F9F9F9" },
  text: {
    primary: "rgba(255, 255, 255, 0.87)",
    secondary: "rgba(255, 255, 255, 0.68)",
    disabled: "rgba(255, 255, 255, 0.38)",
  },
  divider: "rgba(255, 255, 255, 0.12)",
  background: { paper: "#242424", default: "#1a1a1a" },
  action: actions("255, 255, 255"),
  customColors: tenebrisCustomColors,
};
