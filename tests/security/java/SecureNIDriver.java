// Test driver of the SecureNI natives. Arguments: an operation and its
// texts, "-" for a null string and "@FILE" for the content of a file:
//   cli CN O OU L ST PC C SPKAC RING PASSWORD REQUIRED
//   srv RING PASSWORD REQUEST REQUIRED
//   ca FORMAT PASSWORD RING OUTPUT
//   threads RING SPKAC   (two client requests at once, each must get its own error text)
// Prints "rc=N" and the StringBuffer's text; -Dcapacity=N sets its capacity.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public class SecureNIDriver {
  static String arg(String a) throws Exception {
    if (a.equals("-")) return null;
    if (a.startsWith("@")) return new String(Files.readAllBytes(Paths.get(a.substring(1))), StandardCharsets.UTF_8).trim();
    return a;
  }

  static StringBuffer buffer() {
    return new StringBuffer(Integer.getInteger("capacity", 16384));
  }

  static String client(SecureNI ni, String country, String state, String spkac, String ring) throws Exception {
    StringBuffer out = buffer();
    int rc = ni.MakeCliCert("Name", "Org", null, null, state, null, country, null, null, spkac, null, ring,
                            null, "x", out);
    return rc + " " + out;
  }

  public static void main(String[] a) throws Exception {
    SecureNI ni = new SecureNI();
    StringBuffer out = buffer();
    int rc;
    switch (a[0]) {
      case "cli":
        rc = ni.MakeCliCert(arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), arg(a[5]), arg(a[6]), arg(a[7]),
                            "ignored", null, arg(a[8]), "", arg(a[9]), arg(a[10]), arg(a[11]), out);
        break;
      case "srv":
        rc = ni.MakeSrvCert(arg(a[1]), arg(a[2]), null, arg(a[3]), 7, arg(a[4]), out);
        break;
      case "ca":
        rc = ni.GetCACert(arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), out);
        break;
      case "threads": {
        String ring = arg(a[1]), spkac = arg(a[2]);
        String[] got = new String[2];
        for (int round = 0; round < 20; round++) {
          Thread t1 = new Thread(() -> {
            try { got[0] = client(ni, "", null, spkac, ring); } catch (Exception e) { got[0] = e.toString(); }
          });
          Thread t2 = new Thread(() -> {
            try { got[1] = client(ni, "CA", "ON", spkac, ring); } catch (Exception e) { got[1] = e.toString(); }
          });
          t1.start();
          t2.start();
          t1.join();
          t2.join();
          if (!got[0].contains("country and either") || !got[1].contains("state or province")) {
            System.out.println("rc=1\n" + got[0] + "\n" + got[1]);
            return;
          }
        }
        System.out.println("rc=0\nseparate");
        return;
      }
      default:
        throw new IllegalArgumentException(a[0]);
    }
    System.out.print("rc=" + rc + "\n" + out);
  }
}
